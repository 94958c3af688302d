#!/usr/bin/env bash
# Makes the seed corpora of the fuzz targets, one folder per target under OUT:
#   make-seeds.sh QUILLMERE FIXTURE_DIR PROGRAM_DIR FORM_SEED_DIR OUT
# Host databases are the JSON fixtures; programs are the small test programs built by the build
# (those present); analysis, disassembly, features and results files are made by running take and compare
# on a few fixtures. Kept small: the fuzzers damage these, so each extra kilobyte costs runs.
set -euo pipefail
quillmere=$1 fixtures=$2 programs=$3 forms=$4 out=$5
rm -rf "$out"
mkdir -p "$out"/{analysis_file,disassembly_file,features_file,results_file,batch_index,host_database,elf_loader,pe_loader,form_text,decoder,work}

cp "$fixtures"/*.json "$out/host_database/"
cp "$forms"/* "$out/form_text/"
for p in calc-x64 calc-x64-pie calc-x64-relr libcalc-x64.so calc-i386 calc-i386-pie shapes-x64 \
         calc-arm64 calc-arm64-pie-clang libcalc-arm64.so libcalc-arm64-clang.so; do
  if [ -f "$programs/$p" ]; then cp "$programs/$p" "$out/elf_loader/"; fi
done
for p in msvc_app.exe msvc_lib.dll calc-pe32.exe; do
  if [ -f "$programs/$p" ]; then cp "$programs/$p" "$out/pe_loader/"; fi
done
# The decoders' seeds: the byte that chooses the machine (0 x86, 1 x86-64, 2 AArch64), then
# the first 8 KiB of a program's .text (switch tables among them).
code_seed() {
  local machine=$1 program=$2 offset size
  [ -f "$program" ] || return 0
  read -r offset size < <(readelf -SW "$program" | sed 's/^ *\[ *[0-9]*\]//' | awk '$1 == ".text" { print $4, $5 }')
  [ -n "${size:-}" ] || return 0
  offset=$((16#$offset)) size=$((16#$size))
  { printf "\\$(printf %03o "$machine")"
    dd if="$program" bs=1 skip="$offset" count=$((size < 8192 ? size : 8192)) status=none; } > "$out/decoder/$(basename "$program")"
}
code_seed 0 "$programs/calc-i386"
code_seed 1 "$programs/calc-x64"
code_seed 1 "$programs/switches/gcc-O2-x64"
code_seed 2 "$programs/calc-arm64"
code_seed 2 "$programs/calc-arm64-pie-clang"
code_seed 2 "$programs/switches/clang-O2-arm64"
code_seed 2 "$programs/switches/gcc-O2-arm64"
# Without the test programs (QM_TEST_PROGRAMS=OFF, or no cross compiler) a bare header each.
[ -n "$(ls -A "$out/elf_loader")" ] || { printf '\177ELF\002\001\001'; head -c 57 /dev/zero; } > "$out/elf_loader/header"
[ -n "$(ls -A "$out/pe_loader")" ] || { printf 'MZ'; head -c 62 /dev/zero; } > "$out/pe_loader/header"
# ... and for the decoders a few instructions of each machine (x86-64 push rbp; mov rbp, rsp;
# ret, AArch64 stp x29, x30, [sp, #-16]!; ret).
[ -n "$(ls -A "$out/decoder")" ] || {
  printf '\001\125\110\211\345\303' > "$out/decoder/x64"
  printf '\002\375\173\277\251\300\003\137\326' > "$out/decoder/arm64"
}

work=$out/work
for f in compare_first compare_second menu_first menu_second analysis_classify analysis_undefined; do
  cp "$fixtures/$f.json" "$work/$f.json"
  "$quillmere" take "$work/$f.json" >/dev/null
  cp "$work/$f.ana" "$out/analysis_file/$f.ana"
  cp "$work/$f.dis" "$out/disassembly_file/$f.dis"
  cp "$work/$f.fea" "$out/features_file/$f.fea"
done
for pair in "compare_first compare_second" "menu_first menu_second"; do
  set -- $pair
  "$quillmere" compare "$work/$1" "$work/$2" --log "$work/log.txt" >/dev/null
  cp "$work/$1.$2" "$out/results_file/$1.$2"
done
# The batch's readers: a shard index of a batch of two pairs (as an index and as a shard to
# merge) and an analysis stamp, each behind the byte that chooses its reader.
mkdir -p "$work/old" "$work/new"
cp "$fixtures/menu_first.json" "$work/old/menu.json"
cp "$fixtures/menu_second.json" "$work/new/menu.json"
cp "$fixtures/compare_first.json" "$work/old/cmp.json"
cp "$fixtures/compare_second.json" "$work/new/cmp.json"
(cd "$work" && "$quillmere" batch old new -o batch -q --no-report --shard 1/1 >/dev/null)
{ printf '\000'; cat "$work/batch/shards/1-of-1.json"; } > "$out/batch_index/index"
{ printf '\001'; cat "$work/batch/shards/1-of-1.json"; } > "$out/batch_index/shard"
{ printf '\002'; cat "$work/menu_first.id"; } > "$out/batch_index/stamp"
rm -rf "$work"
for dir in "$out"/*/; do
  [ -n "$(ls -A "$dir")" ] || { echo "make-seeds: no seeds for $(basename "$dir")" >&2; exit 1; }
done
