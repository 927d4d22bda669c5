#!/usr/bin/env python3
"""The check of the built programs' hardening (cmake/TavrinHardening.cmake), read back from the
ELF files with binutils' readelf.

Every program must be
  - position-independent (an ELF shared object marked PIE),
  - given read-only relocations (a GNU_RELRO segment) bound at load (BIND_NOW),
  - guarded by the stack protector (it calls __stack_chk_fail),
  - built with glibc's checked calls: a program that calls a libc function with a checked form
    calls at least one checked form __*_chk (unless --no-fortify, for a Debug build),
and every compile unit of this build that it carries debug information for (DW_AT_producer of
a unit compiled in the build directory by GCC) was compiled with the stack protector, stack clash
probes and control-flow protection. Units without debug information or of another compiler are
not judged; the program-wide checks still are. Prints one line per problem and exits 1 when
there is any.
"""

import argparse
import concurrent.futures
import os
import re
import subprocess
import sys

# Each flag a compile unit needs: the option families that set it, and the settings that count.
# The last option of a family on the command line wins.
UNIT_FLAGS = (
    ("-fstack-protector-strong", ("-fstack-protector", "-fno-stack-protector"),
     ("-fstack-protector-strong", "-fstack-protector-all")),
    ("-fstack-clash-protection", ("-fstack-clash-protection", "-fno-stack-clash-protection"),
     ("-fstack-clash-protection",)),
    ("-fcf-protection", ("-fcf-protection",), ("-fcf-protection", "-fcf-protection=full")),
)


# Copies that C++ containers make with sizes the compiler cannot know at the call: a program
# built with _FORTIFY_SOURCE calls them unchecked too, so alone they say nothing.
UNKNOWN_SIZES = {"memcpy", "memmove", "mempcpy", "memset"}


def checked_forms_in_libc(cc):
    """The functions whose checked form __<name>_chk the C library that `cc` links exports."""
    done = subprocess.run([cc, "-print-file-name=libc.so.6"], capture_output=True, text=True)
    text, error = readelf(done.stdout.strip())
    if error:
        sys.exit("cannot read the C library: " + error)
    return set(re.findall(r"\bFUNC\s.*\s__(\w+)_chk@", text)) - {"stack"}


def last_of(options, families):
    """The last option that starts with one of `families`, or None."""
    chosen = None
    for option in options:
        if option.startswith(families):
            chosen = option
    return chosen


def readelf(path):
    """What readelf says of the file's header, segments, dynamic section, dynamic symbols and
    compile units, or an error text."""
    try:
        done = subprocess.run(
            ["readelf", "-W", "-h", "-l", "-d", "--dyn-syms", "--debug-dump=info",
             "--dwarf-depth=1", path],
            capture_output=True, text=True, errors="replace", timeout=300)
    except (OSError, subprocess.TimeoutExpired) as error:
        return None, str(error)
    if done.returncode != 0:
        return None, done.stderr.strip() or "readelf failed"
    return done.stdout, None


def compile_units(text):
    """(name, comp_dir, producer) of each compile unit in readelf's dump."""
    units = []
    for unit in text.split("Compilation Unit @ offset")[1:]:
        head = unit.split("(DW_TAG_compile_unit)", 1)
        if len(head) < 2:
            continue
        fields = {}
        for line in head[1].splitlines()[1:]:
            if re.match(r"\s*<\d+><", line):
                break  # the unit's first child
            found = re.match(r"\s*<\w+>\s+(DW_AT_\w+)\s*:\s*(?:\([^)]*\):?\s*)*(.*)", line)
            if found:
                fields[found.group(1)] = found.group(2).strip()
        units.append((fields.get("DW_AT_name", ""), fields.get("DW_AT_comp_dir", ""),
                      fields.get("DW_AT_producer", "")))
    return units


def problems_of(text, build_dir, fortify, checked_forms):
    """The hardening that readelf's dump of one program lacks, as short texts. `checked_forms`
    names the libc functions that have a checked form (checked_forms_in_libc)."""
    missing = []
    if not re.search(r"^\s*Type:\s*DYN\b", text, re.M) or \
            not re.search(r"\(FLAGS_1\)\s*Flags:.*\bPIE\b", text):
        missing.append("not position-independent (PIE)")
    if not re.search(r"^\s*GNU_RELRO\b", text, re.M):
        missing.append("no read-only relocations (RELRO)")
    if not (re.search(r"\(FLAGS\)\s.*\bBIND_NOW\b", text) or
            re.search(r"\(FLAGS_1\)\s*Flags:.*\bNOW\b", text)):
        missing.append("relocations not bound at load (BIND_NOW)")
    undefined = set(re.findall(r"\bUND\s+(\w+)", text))
    if "__stack_chk_fail" not in undefined:
        missing.append("no stack protector (__stack_chk_fail is never called)")
    if fortify:
        checked = {name for name in checked_forms if "__%s_chk" % name in undefined}
        unchecked = sorted(name for name in checked_forms - UNKNOWN_SIZES if name in undefined)
        if unchecked and not checked:
            missing.append("no checked libc calls (_FORTIFY_SOURCE): only %s" % ", ".join(unchecked))
    build_dir = os.path.realpath(build_dir)
    ours = [(name, producer.split()) for name, comp_dir, producer in compile_units(text)
            if producer.startswith("GNU ") and os.path.realpath(comp_dir) == build_dir]
    for flag, families, settings in UNIT_FLAGS:
        lacking = [name for name, options in ours if last_of(options, families) not in settings]
        if lacking:
            missing.append("%d of its %d compile units built without %s (%s%s)" % (
                len(lacking), len(ours), flag, lacking[0], ", ..." if len(lacking) > 1 else ""))
    return missing


def check(programs, build_dir, fortify, checked_forms):
    """Problem lines for the listed programs, read in parallel."""
    def one(path):
        if not os.path.isfile(path):
            return ["%s: not built" % path]
        text, error = readelf(path)
        if error:
            return ["%s: %s" % (path, error)]
        return ["%s: %s" % (path, problem)
                for problem in problems_of(text, build_dir, fortify, checked_forms)]

    with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
        return [line for lines in pool.map(one, programs) for line in lines]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--programs", required=True, help="file with one program path a line")
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--cc", default="cc", help="the C compiler, which finds the C library")
    parser.add_argument("--no-fortify", action="store_true",
                        help="a build without _FORTIFY_SOURCE (Debug)")
    args = parser.parse_args()
    with open(args.programs) as listing:
        programs = sorted({line.strip() for line in listing if line.strip()})
    lines = check(programs, args.build_dir, not args.no_fortify, checked_forms_in_libc(args.cc))
    for line in lines:
        print(line)
    if lines:
        return 1
    print("%d programs hardened" % len(programs))
    return 0


if __name__ == "__main__":
    sys.exit(main())
