#!/usr/bin/env python3
"""Fails when a folder includes, or links, a folder above it.

The folders stand in layers: support, then database, then query, then
update and maintain, then the service, then the programs and libraries
that face the user. A folder uses its own layer's files and those below.
"""

import pathlib
import re
import sys

RANK = {
    "support": 0,
    "database": 1,
    "query": 2,
    "update": 3,
    "maintain": 3,
    "service": 4,
    "cli": 5,
    "app": 5,
    "lib": 5,
    "python": 5,
    "tools": 5,
}
INCLUDE = re.compile(r'^\s*#\s*include\s*"([a-z_]+)/', re.M)
LINK = re.compile(r"target_link_libraries\(\s*(\S+)([^)]*)\)", re.S)


def main(top):
    problems = []
    # What each library target is: the folder whose CMakeLists.txt makes it.
    owner = {}
    for folder in RANK:
        cmake = top / folder / "CMakeLists.txt"
        if cmake.exists():
            for name in re.findall(r"add_library\(\s*(\S+)", cmake.read_text()):
                owner[name] = folder
    for folder, rank in RANK.items():
        for path in sorted((top / folder).rglob("*")):
            if path.suffix not in (".h", ".cpp", ".in") or not path.is_file():
                continue
            for used in INCLUDE.findall(path.read_text(errors="replace")):
                if used in RANK and used != folder and RANK[used] >= rank:
                    problems.append(f"{path.relative_to(top)} includes {used}/")
        cmake = top / folder / "CMakeLists.txt"
        if not cmake.exists():
            continue
        for target, rest in LINK.findall(cmake.read_text()):
            for used in re.findall(r"\b(jorvip_\w+)", rest):
                below = owner.get(used)
                if below and below != folder and RANK[below] >= rank:
                    problems.append(f"{folder}/CMakeLists.txt: {target} links {used} of {below}/")
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".").resolve()))
