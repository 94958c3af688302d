#include "binhost/Program.h"
