#!/usr/bin/env python3
"""The test programs and the GUI libraries are compiled as unity builds: the
files of one program (or library) share translation units, so file-local
names of two files meet. A second
definition of a name is a compile error, but a second overload of a function
may be chosen silently. This check fails when two files of one program define
the same name at file scope (column 0: the style of every test file), and
names each pair; give one of them a name of its own.

Test headers a file includes count as files of its program: with a using-
directive (or in the unity source) their names meet the files' names too.

Usage: check_unity_names.py FOLDER...   (each folder's .cpp files, with the
folders below it, are one program)"""
import os, re, sys

TYPE = re.compile(r'^(?:template\s*<.*>\s*)?(?:struct|class|union|enum(?:\s+class)?)\s+(\w+)\b(?!\s*;)')
ALIAS = re.compile(r'^using\s+(\w+)\s*=')
VARIABLE = re.compile(r'^(?:static\s+|inline\s+|thread_local\s+)*(?:const|constexpr)\b[^=;]*?\b(\w+)\s*(?:\[[^\]]*\]\s*)*(?:=|\{)')
FUNCTION = re.compile(r'^(?:template\s*<.*>\s*)?[A-Za-z_][\w:<>,\s\*&]*?[\s\*&](\w+)\s*\(')
MACRO = re.compile(r'^#\s*define\s+(\w+)')
SKIP = re.compile(r'^(?:TEST|TEST_F|TEST_P|TYPED_TEST|TYPED_TEST_SUITE|INSTANTIATE_TEST_SUITE_P|INSTANTIATE_TYPED_TEST_SUITE_P|GTEST_\w+|Q_\w+|namespace|using\s+namespace|return|#)')


# gtest's printer hook: each file overloads it for a type of its own.
OVERLOADED_BY_TYPE = {'PrintTo'}


def names(path):
    """Names defined at file scope. Aliases are left out: two of one name
    and type are allowed, two of one name and different types do not compile."""
    found = set()
    with open(path, encoding='utf-8') as f:
        for line in f:
            m = MACRO.match(line)
            if m:
                found.add(m.group(1))
                continue
            if not line[:1].isalpha() or SKIP.match(line) or line.rstrip().endswith(';') and '(' in line and '=' not in line:
                continue
            for pattern in (TYPE, ALIAS, VARIABLE, FUNCTION):
                m = pattern.match(line)
                if m:
                    name = m.group(1)
                    # Members defined outside their class are not file-local names.
                    if re.search(r'::\s*~?' + name + r'\s*\(', line) or name in ('main', 'operator'):
                        break
                    if name in OVERLOADED_BY_TYPE:
                        break
                    if pattern is not ALIAS:
                        found.add(name)
                    break
    return found


INCLUDE = re.compile(r'^#\s*include\s+"([^"]+)"')
here = os.path.dirname(os.path.abspath(__file__))


def headers(path, seen):
    """The test headers path includes, with theirs."""
    with open(path, encoding='utf-8') as f:
        for line in f:
            m = INCLUDE.match(line)
            if not m:
                continue
            for base in (os.path.dirname(path), here):
                header = os.path.abspath(os.path.join(base, m.group(1)))
                if os.path.isfile(header) and header.startswith(here + os.sep):
                    if header not in seen:
                        seen.add(header)
                        headers(header, seen)
                    break


failed = False
for folder in sys.argv[1:]:
    where = {}
    included = set()
    own = {}
    for root, _, files in os.walk(folder):
        for f in sorted(files):
            if f.endswith('.cpp'):
                path = os.path.join(root, f)
                mine = set()
                headers(path, mine)
                included |= mine
                own[os.path.relpath(path, folder)] = {n for h in mine for n in names(h)}
                for name in names(path):
                    where.setdefault(name, []).append(os.path.relpath(path, folder))
    for header in sorted(included):
        for name in names(header):
            # A file may overload what a header it includes itself declares;
            # it is another file's header that the unity source brings in unasked.
            users = [f for f in where.get(name, []) if f in own and name not in own[f]]
            if name in where and (users or len(where[name]) > 1):
                where[name] = users + [f for f in where[name] if f not in users]
                where[name].append(os.path.relpath(header, here))
    for name, files in sorted(where.items()):
        if len(files) > 1 and not (len(files) == 2 and files[-1].endswith('.h') and files[0] not in own):
            failed = True
            print(f'{folder}: "{name}" defined at file scope in {", ".join(files)}')
sys.exit(1 if failed else 0)
