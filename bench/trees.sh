# Sourced by the whole-process benchmarks: the trees they measure, built once
# in the current directory (BENCH_DIR) and kept (NAME.done marks a whole one),
# and the headless script of one interactive analysis.

# make_tree NAME DIRS GROUP FILE_FORMAT SIZED [FILES]
#   DIRS directories of FILES files each (50 unless given): the first DIRS/GROUP at the top, the
#   rest GROUP to a first-level directory. SIZED=1 gives every file a size
#   from a fixed list (empty, one cluster, one byte more, 64K and more);
#   SIZED=0 leaves the files empty. FILE_FORMAT names file f ("F%05d.DAT").
make_tree() {
  local name=$1 dirs=$2 group=$3 format=$4 sized=$5 files=${6:-50}
  [ -f "$name.done" ] && return
  rm -rf "$name"
  python3 - "$name" "$dirs" "$group" "$format" "$sized" "$files" <<'PY'
import os, random, sys
name, dirs, group, fmt, sized = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4], sys.argv[5] == '1'
files = int(sys.argv[6])
random.seed(1)
sizes = [0, 1, 100, 511, 512, 513, 2048, 4097, 10000, 65536, 70000, 200000]
top, width = dirs // group, len(str(dirs - 1))
for d in range(dirs):
    p = os.path.join(name, 'D%03d' % (d // group), 'S%0*d' % (width, d)) if d >= top else os.path.join(name, 'D%03d' % d)
    os.makedirs(p, exist_ok=True)
    for f in range(files):
        fd = os.open(os.path.join(p, fmt % f), os.O_CREAT | os.O_WRONLY, 0o644)
        if sized:
            os.ftruncate(fd, random.choice(sizes))
        os.close(fd)
PY
  touch "$name.done"
}

# make_flat NAME: 1,000,000 empty files of upper-case 8.3 names in one directory.
make_flat() {
  local name=$1
  [ -f "$name.done" ] && return
  rm -rf "$name"
  mkdir "$name"
  python3 - "$name" <<'PY'
import os, sys
for i in range(1000000):
    os.close(os.open(os.path.join(sys.argv[1], 'F%07d' % i), os.O_CREAT | os.O_WRONLY, 0o644))
PY
  touch "$name.done"
}

# write_analyze_script FILE: start-up, Analyze on the first drive up to the
# finished table, Exit.
write_analyze_script() {
  cat > "$1" <<'TXT'
expect Version 01.36
key enter
expect .INI file can not be found
key enter
expect Directory Report
key alt+l
expect be analyzed
key enter
expect Green hi-lited
key enter
expect Directory Report
key esc
expect Thank you for using DREXA.
key enter
TXT
}
