#!/usr/bin/env python3
"""Checks that debian/control keeps the package buildable from its declared dependencies alone:

- every system header that the shipped sources include (#include <...> in the code the package
  build compiles: no tests, test doubles, fuzz targets or benchmarks) is found in the compiler's
  search path and belongs to a package (dpkg -S) that Build-Depends names, or to build-essential
  and what it pulls in;
- every library the outside programs load at run time (dlopen, where dpkg-shlibdeps cannot see
  them) is in Depends, with at least the version its symbols file (or shlibs file) gives for the
  functions the code looks up by name.

Run from the top of the tree; prints what is wrong and exits 1, or exits 0."""

import glob
import os
import re
import subprocess
import sys

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SHIPPED = ("driver", "console", "files", "runtime", "platform", "tools")
# The packages of the libraries the outside programs load at run time.
LOADED = ("libbz2-1.0", "liblzma5", "libzstd1", "libarchive13", "libclamav12")


def run(*args):
    return subprocess.run(args, capture_output=True, text=True)


def control_fields():
    """Build-Depends and Depends of debian/control, as {package: version or None}."""
    with open(os.path.join(TOP, "debian", "control")) as f:
        text = re.sub(r"^#.*\n", "", f.read(), flags=re.M)
    fields = {}
    for name in ("Build-Depends", "Depends"):
        m = re.search(rf"^{name}:(.*?)(?=^\S|\Z)", text, flags=re.M | re.S)
        deps = {}
        for item in (m.group(1) if m else "").split(","):
            item = item.strip()
            if not item or item.startswith("${"):
                continue
            pkg = re.match(r"[a-z0-9][a-z0-9+.-]*", item).group(0)
            ver = re.search(r"\(>=\s*([^)\s]+)\)", item)
            deps[pkg] = ver.group(1) if ver else None
        fields[name] = deps
    return fields


def shipped_sources():
    """The text of every source file the package build compiles."""
    texts = []
    for top in SHIPPED:
        for path in glob.glob(os.path.join(TOP, top, "**", "*.*"), recursive=True):
            rel = os.path.relpath(path, TOP)
            if not rel.endswith((".cc", ".h")) or "/testing/" in rel or "testing." in rel:
                continue
            if re.search(r"_(test|fuzz|fuzz_test)\.(cc|h)$", rel):
                continue
            with open(path, errors="replace") as f:
                texts.append(f.read())
    return texts


def shipped_headers():
    headers = set()
    for text in shipped_sources():
        headers.update(re.findall(r"^\s*#\s*include\s*<([^>]+)>", text, flags=re.M))
    return headers


def looked_up_names():
    """The library functions the code finds by name at run time."""
    names = set()
    for text in shipped_sources():
        names |= set(re.findall(r'get<[^;]*?>\(\s*"(\w+)"\s*\)', text, flags=re.S))
        names |= set(re.findall(r"ARCHEX_CLAMAV_FORWARD\((\w+)\)", text))
    return names


def search_path():
    out = run("g++", "-std=c++20", "-xc++", "-E", "-v", "-", "-o", "/dev/null").stderr
    dirs = []
    inside = False
    for line in out.splitlines():
        if line.startswith("#include <...> search starts here"):
            inside = True
        elif line.startswith("End of search list"):
            inside = False
        elif inside:
            dirs.append(line.strip())
    for pc in ("libclamav", "libarchive", "alsa"):
        flags = run("pkg-config", "--cflags-only-I", pc).stdout.split()
        dirs += [f[2:] for f in flags if f.startswith("-I")]
    return dirs


def owner(path):
    """The package that holds a file (through the symbolic links on the way), or None."""
    for candidate in (path, os.path.realpath(path)):
        p = run("dpkg", "-S", candidate)
        if p.returncode == 0:
            return p.stdout.split(":", 1)[0].split(",")[0].strip()
    return None


def closure(start):
    """start and every installed package it depends on, through Depends and Pre-Depends."""
    out = run("dpkg-query", "-W", "-f", "${Package}\t${Depends}, ${Pre-Depends}\t${Provides}\n")
    deps, provided = {}, {}
    for line in out.stdout.splitlines():
        pkg, dep, prov = (line.split("\t") + ["", ""])[:3]
        deps[pkg] = [re.match(r"\s*([a-z0-9][a-z0-9+.-]*)", alt).group(1)
                     for part in dep.split(",") for alt in part.split("|")
                     if re.match(r"\s*[a-z0-9]", alt)]
        for p in prov.split(","):
            p = p.strip().split(" ")[0]
            if p:
                provided.setdefault(p, []).append(pkg)
    seen, todo = set(), list(start)
    while todo:
        pkg = todo.pop()
        pkg = pkg.split(":")[0]
        if pkg in seen:
            continue
        seen.add(pkg)
        todo += deps.get(pkg, []) + provided.get(pkg, [])
    return seen


def minimum_version(package, names):
    """The version the package's symbols file gives the newest of the functions looked up by name
    that it holds; its shlibs version where it has no symbols file."""
    info = glob.glob(f"/var/lib/dpkg/info/{package}:*.symbols") + \
        glob.glob(f"/var/lib/dpkg/info/{package}.symbols")
    best = None
    if info:
        with open(info[0]) as f:
            for line in f:
                m = re.match(r"\s+(\w+)@\S+\s+(\S+)", line)
                if m and m.group(1) in names:
                    best = newer(best, m.group(2))
    if not info:
        shlibs = glob.glob(f"/var/lib/dpkg/info/{package}:*.shlibs") + \
            glob.glob(f"/var/lib/dpkg/info/{package}.shlibs")
        if shlibs:
            with open(shlibs[0]) as f:
                m = re.search(r"\(>=\s*([^)\s]+)\)", f.read())
                best = m.group(1) if m else None
    return best


def newer(a, b):
    if a is None:
        return b
    return b if run("dpkg", "--compare-versions", b, "gt", a).returncode == 0 else a


def main():
    fields = control_fields()
    build_deps = fields["Build-Depends"]
    allowed = set(build_deps) | closure(["build-essential"])
    dirs = search_path()
    problems = []
    for header in sorted(shipped_headers()):
        found = next((os.path.join(d, header) for d in dirs
                      if os.path.exists(os.path.join(d, header))), None)
        if found is None:
            problems.append(f"<{header}>: not found in the compiler's search path")
            continue
        pkg = owner(found)
        if pkg is None:
            problems.append(f"<{header}> ({found}): in no package")
        elif pkg not in allowed:
            problems.append(f"<{header}> ({found}): from {pkg}, which Build-Depends does not name")
    depends = fields["Depends"]
    names = looked_up_names()
    for package in LOADED:
        want = minimum_version(package, names)
        have = depends.get(package, "missing") if package in depends else "missing"
        if have == "missing":
            problems.append(f"Depends: {package} is loaded at run time and not named")
        elif want and (have is None or
                       run("dpkg", "--compare-versions", have, "lt", want).returncode == 0):
            problems.append(f"Depends: {package} needs (>= {want}) for the functions the "
                            f"code looks up; control says {have or 'no version'}")
    for p in problems:
        print("header_deps: " + p)
    if problems:
        return 1
    print(f"header_deps: {len(shipped_headers())} system headers from declared build "
          f"dependencies; {len(LOADED)} libraries loaded at run time with their versions")
    return 0


if __name__ == "__main__":
    sys.exit(main())
