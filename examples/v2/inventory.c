/* inventory: a small stock keeper, version 2. Reads commands, one a line, from a file or from
 * standard input, and prints the stock with its value and tax:
 *   add NAME QUANTITY PRICE_CENTS    remove NAME    set INDEX QUANTITY    report
 * Since version 1: "set" checks its index, names are checked, the old "dump" format is gone,
 * and compute_tax is called apply_tax. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define MAX_ITEMS 64
#define NAME_LENGTH 32

struct item {
    char name[NAME_LENGTH];
    int quantity;
    long price_cents;
};

struct stock {
    struct item items[MAX_ITEMS];
    int count;
};

int find_item(const struct stock *s, const char *name) {
    for (int i = 0; i < s->count; i++)
        if (strcmp(s->items[i].name, name) == 0) return i;
    return -1;
}

/* A name is letters, digits, '-' and '_', and fits the item. */
int valid_name(const char *name) {
    size_t n = strlen(name);
    if (n == 0 || n >= NAME_LENGTH) return 0;
    for (size_t i = 0; i < n; i++) {
        char c = name[i];
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
            return 0;
    }
    return 1;
}

int add_item(struct stock *s, const char *name, int quantity, long price_cents) {
    if (!valid_name(name)) return -1;
    int i = find_item(s, name);
    if (i >= 0) {
        s->items[i].quantity += quantity;
        s->items[i].price_cents = price_cents;
        return i;
    }
    if (s->count == MAX_ITEMS) return -1;
    struct item *it = &s->items[s->count];
    strncpy(it->name, name, NAME_LENGTH - 1);
    it->name[NAME_LENGTH - 1] = '\0';
    it->quantity = quantity;
    it->price_cents = price_cents;
    return s->count++;
}

int remove_item(struct stock *s, const char *name) {
    int i = find_item(s, name);
    if (i < 0) return 0;
    memmove(&s->items[i], &s->items[i + 1], (size_t)(s->count - i - 1) * sizeof s->items[0]);
    s->count--;
    return 1;
}

/* Sets the quantity of the item at an index the user typed; false when there is no such item. */
int set_quantity(struct stock *s, int index, int quantity) {
    if (index < 0 || index >= s->count) return 0;
    s->items[index].quantity = quantity;
    return 1;
}

long item_value(const struct item *it) {
    return it->quantity * it->price_cents;
}

long apply_tax(long cents, int percent) {
    return cents * percent / 100;
}

long total_value(const struct stock *s) {
    long total = 0;
    for (int i = 0; i < s->count; i++) total += item_value(&s->items[i]);
    return total;
}

void print_report(const struct stock *s, FILE *out) {
    fprintf(out, "%-*s %8s %12s\n", NAME_LENGTH, "item", "quantity", "value");
    for (int i = 0; i < s->count; i++) {
        const struct item *it = &s->items[i];
        long v = item_value(it);
        fprintf(out, "%-*s %8d %9ld.%02ld\n", NAME_LENGTH, it->name, it->quantity, v / 100, v % 100);
    }
    long total = total_value(s);
    long tax = apply_tax(total, 20);
    fprintf(out, "total %ld.%02ld, tax %ld.%02ld\n", total / 100, total % 100, tax / 100, tax % 100);
}

int run_command(struct stock *s, char *line, FILE *out) {
    char *verb = strtok(line, " \t\n");
    if (!verb) return 0;
    if (strcmp(verb, "add") == 0) {
        char *name = strtok(NULL, " \t\n");
        char *quantity = strtok(NULL, " \t\n");
        char *price = strtok(NULL, " \t\n");
        if (!name || !quantity || !price) return -1;
        return add_item(s, name, atoi(quantity), atol(price)) < 0 ? -1 : 0;
    }
    if (strcmp(verb, "remove") == 0) {
        char *name = strtok(NULL, " \t\n");
        return name && remove_item(s, name) ? 0 : -1;
    }
    if (strcmp(verb, "set") == 0) {
        char *index = strtok(NULL, " \t\n");
        char *quantity = strtok(NULL, " \t\n");
        if (!index || !quantity) return -1;
        return set_quantity(s, atoi(index), atoi(quantity)) ? 0 : -1;
    }
    if (strcmp(verb, "report") == 0) {
        print_report(s, out);
        return 0;
    }
    return -1;
}

int main(int argc, char **argv) {
    FILE *in = argc > 1 ? fopen(argv[1], "r") : stdin;
    if (!in) {
        perror(argv[1]);
        return 1;
    }
    static struct stock s;
    char line[256];
    int errors = 0;
    while (fgets(line, sizeof line, in))
        if (run_command(&s, line, stdout) < 0) errors++;
    if (in != stdin) fclose(in);
    if (errors) fprintf(stderr, "%d bad command(s)\n", errors);
    return errors ? 2 : 0;
}
