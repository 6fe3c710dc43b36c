#!/usr/bin/env python3
"""--advise against real copies, for trees too slow for the tests: every row
drexa gives is made with mkfs.fat as the row says, the tree is copied into the
root with mcopy -s -Q, and the free bytes fsck.fat counts from the FAT must be
the row's free_after_bytes (a row that does not fit must be one where mcopy
stops). Prints one line per row and exits 1 on any difference.

  bench/advise_copies.py [path/to/drexa]       BENCH_DIR=/tmp/drexa-bench

Trees: 10,000 files with long mixed-case names in one subdirectory at 64 MiB;
/usr/share/doc at 256 MiB, copied first without its symbolic links, without
the names that clash by case in a directory and without names FAT forbids
(so that drexa and mcopy see the same tree; its figures differ from machine
to machine, the relation must hold on each)."""
import json, os, re, shutil, subprocess, sys

DREXA = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else
                        os.path.join(os.path.dirname(__file__), '..', 'build', 'drexa'))
BENCH = os.environ.get('BENCH_DIR', '/tmp/drexa-bench')
ENV = dict(os.environ, MTOOLS_SKIP_CHECK='1', LC_ALL='C.UTF-8')
FORBIDDEN = set('"*/:<>?\\|')


def ten_thousand(root):
    if os.path.exists(root + '.done'):
        return
    shutil.rmtree(root, ignore_errors=True)
    os.makedirs(os.path.join(root, 'sub'))
    for i in range(10000):
        with open(os.path.join(root, 'sub', '%05dAb Long Mixed Name.txt' % i), 'w') as f:
            f.write('x' * (i % 700))
    open(root + '.done', 'w').close()


def doc_copy(root, source='/usr/share/doc'):
    if os.path.exists(root + '.done'):
        return
    shutil.rmtree(root, ignore_errors=True)
    for dirpath, dirnames, filenames in os.walk(source):
        rel = os.path.relpath(dirpath, source)
        target = os.path.join(root, rel) if rel != '.' else root
        os.makedirs(target, exist_ok=True)
        seen = set()
        keep_dirs = []
        for name in sorted(dirnames) + sorted(filenames):
            path = os.path.join(dirpath, name)
            if os.path.islink(path) or name.lower() in seen:
                continue
            if any(c in FORBIDDEN or ord(c) < 32 for c in name):
                continue
            seen.add(name.lower())
            if os.path.isdir(path):
                keep_dirs.append(name)
            elif os.path.isfile(path):
                shutil.copyfile(path, os.path.join(target, name))
        dirnames[:] = [d for d in dirnames if d in keep_dirs]
    open(root + '.done', 'w').close()


def fsck_free(image):
    out = subprocess.run(['fsck.fat', '-v', '-n', image], capture_output=True, text=True, env=ENV)
    m = re.findall(r'(\d+)/(\d+) clusters', out.stdout + out.stderr)
    used, total = map(int, m[-1])
    return total - used


def check(tree, size):
    kib = size // 1024
    r = subprocess.run([DREXA, '--advise', '--json', '--size', str(size), tree],
                       capture_output=True, text=True)
    if r.returncode not in (0, 1):
        print('drexa failed:', r.stderr.strip())
        return False
    advice = json.loads(r.stdout)
    items = [os.path.join(tree, x) for x in sorted(os.listdir(tree))]
    image = os.path.join(BENCH, 'advise_copy.img')
    ok = True
    print('== %s at %d bytes: %d files in %d directories' %
          (tree, size, advice['files'], advice['directories']))
    for row in advice['rows']:
        if os.path.exists(image):
            os.unlink(image)
        subprocess.run(['mkfs.fat', '-C', '-F', str(row['fat_type']), '-s',
                        str(row['cluster_size'] // 512), image, str(kib)],
                       check=True, capture_output=True)
        c = subprocess.run(['mcopy', '-s', '-Q', '-i', image] + items + ['::/'],
                           capture_output=True, text=True, env=ENV)
        got = fsck_free(image) * row['cluster_size'] if c.returncode == 0 else None
        want = row['free_after_bytes'] if row['fits'] else None
        same = got == want
        ok &= same
        print('FAT%-2d %6d  predicted %-12s copied %-12s %s' %
              (row['fat_type'], row['cluster_size'], want if want is not None else 'no fit',
               got if got is not None else 'stopped', 'ok' if same else 'DIFFERS'))
    if os.path.exists(image):
        os.unlink(image)
    return ok


def main():
    os.makedirs(BENCH, exist_ok=True)
    ten = os.path.join(BENCH, 'advise_10k')
    doc = os.path.join(BENCH, 'advise_doc')
    ten_thousand(ten)
    doc_copy(doc)
    ok = check(ten, 64 << 20)
    ok &= check(doc, 256 << 20)
    sys.exit(0 if ok else 1)


main()
