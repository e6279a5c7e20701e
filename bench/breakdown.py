#!/usr/bin/env python3
"""What a run of the program spends, by callgrind instructions, split into
SQLite's work and what the program adds beside it:

    breakdown.py PROGRAM SQLITE-LIBRARY RECORDS < annotate.txt

reads `callgrind_annotate --inclusive=no --tree=both --threshold=100` of
one run of PROGRAM (which walked RECORDS records) and prints, in
instructions a record:

  - SQLite running the texts: every SQLite call the program makes, less
    the program's own row callbacks that run inside them;
  - building the texts: the program's calls of sqlite3_mprintf and
    sqlite3_snprintf;
  - the client library (the stand-in; the server's library replaces it):
    every call into its object, from the connect to the last record;
  - the program's own share, all that is left inside main: its own code
    and the C and C++ libraries' code it calls, split into the record
    conversion (buildRowValues and what it calls, less the client
    library's GetFileArea), the console output (stdio) and the rest;
  - the process's start and exit around main, which no record changes.

SQLITE-LIBRARY names where SQLite's functions are: a static archive (its
defined functions, by `nm`, are SQLite's wherever they were linked) or a
shared library (its functions are those callgrind places in it).
"""
import os
import re
import subprocess
import sys

LINE = re.compile(r"^\s*([\d,]+) \([^)]*\)\s+([<>*])\s+(.*?)(?: \(([\d,]+)x\))?(?: \[(.*)\])?\s*$")
TEXT_BUILDERS = {"sqlite3_mprintf", "sqlite3_snprintf"}
# The client library's nine calls: the program's forwarders of the same
# names jump into the library, and callgrind may show either object.
CLIENT_CALLS = {"WildcatServerConnect", "WildcatServerCreateContext", "LoginSystem",
                "WildcatServerDeleteContext", "GetTotalFiles", "GetFirstFileRec",
                "GetNextFileRec", "GetFullFileRec", "GetFileArea"}
STDIO = re.compile(r"^(printf|fprintf|vfprintf|puts|fputs|putchar|putc|fputc|fwrite|fflush|_IO_\w+)$")


def number(text):
    return int(text.replace(",", ""))


def function_name(location):
    """'???:name(args)' or './path/file.c:name' -> the name, without the
    "'2" that callgrind appends to a recursive call's."""
    name = location.split(":", 1)[1] if ":" in location else location
    return re.sub(r"'\d+$", "", name)


def read_graph(lines, program):
    """{(name, object): {"self": n, "callers": {key: n}, "callees": {key: n}}}"""
    graph = {}
    block = []

    def close():
        current = next((entry for entry in block if entry[0] == "*"), None)
        if current:
            key = current[1]
            node = graph.setdefault(key, {"self": 0, "callers": {}, "callees": {}})
            node["self"] += current[2]
            for kind, other, cost in block:
                if kind == "<":
                    node["callers"][other] = node["callers"].get(other, 0) + cost
                elif kind == ">":
                    node["callees"][other] = node["callees"].get(other, 0) + cost
        block.clear()

    total = None
    for line in lines:
        if "PROGRAM TOTALS" in line:
            total = number(line.split()[0])
            continue
        match = LINE.match(line)
        if not match:
            if not line.strip():
                close()
            continue
        cost, kind, location, _calls, obj = match.groups()
        # With debugging information callgrind shows the code inlined from
        # a header as a function of that file, without its object: the
        # program's own, as SQLite and the libraries are built without it.
        obj = obj or program
        block.append((kind, (function_name(location), obj), number(cost)))
    close()
    return graph, total


def sqlite_functions(library):
    if library.endswith(".a"):
        out = subprocess.run(["nm", "--defined-only", library], check=True,
                             capture_output=True, text=True).stdout
        return {fields[2] for fields in (line.split() for line in out.splitlines())
                if len(fields) == 3 and fields[1] in "tTwW"}
    return None


def main():
    program, library = os.path.realpath(sys.argv[1]), os.path.realpath(sys.argv[2])
    records = int(sys.argv[3])
    graph, total = read_graph(sys.stdin, program)
    in_archive = sqlite_functions(library)

    def is_sqlite(key):
        name, obj = key
        if in_archive is not None:
            return obj == program and name in in_archive
        return os.path.realpath(obj) == library

    def is_client_library(key):
        return key[0] in CLIENT_CALLS or "wcsrv2" in key[1].rsplit("/", 1)[-1]

    def is_program(key):
        return key[1] == program and not is_sqlite(key) and not is_client_library(key)

    mains = [key for key in graph if key[0] == "main" and key[1] == program]
    if not mains or total is None:
        sys.exit("breakdown: no main of %s in the profile" % program)
    main_key = mains[0]

    # The program's functions that run inside main: those main reaches
    # through its own calls, and the row callbacks SQLite calls.
    reached, todo = set(), [main_key]
    todo += [key for key, node in graph.items()
             if is_program(key) and any(is_sqlite(c) for c in node["callers"])]
    while todo:
        key = todo.pop()
        if key in reached or key not in graph:
            continue
        reached.add(key)
        todo += [c for c in graph[key]["callees"] if is_program(c)]

    def own_cost(key):
        """What `key` itself spends: its instructions and the libraries'
        code it calls, SQLite and the client library excepted."""
        node = graph[key]
        cost = node["self"]
        for callee, n in node["callees"].items():
            if not (is_program(callee) or is_sqlite(callee) or is_client_library(callee)):
                cost += n
        return cost

    def stdio_cost(key):
        return sum(n for callee, n in graph[key]["callees"].items()
                   if STDIO.match(callee[0]))

    # The conversion: buildRowValues and the program's code below it.
    conversion_keys, todo = set(), [k for k in graph if k[0].startswith("buildRowValues(")]
    while todo:
        key = todo.pop()
        if key in conversion_keys or key not in graph:
            continue
        conversion_keys.add(key)
        todo += [c for c in graph[key]["callees"] if is_program(c)]

    own = conversion = console = texts = client = 0
    for key in reached:
        cost = own_cost(key)
        own += cost
        if key in conversion_keys:
            conversion += cost
        console += stdio_cost(key)
        for callee, n in graph[key]["callees"].items():
            if is_sqlite(callee) and callee[0] in TEXT_BUILDERS:
                texts += n
            elif is_client_library(callee):
                client += n
    inside_main = sum(n for caller, n in graph[main_key]["callers"].items())
    inside_main = inside_main or graph[main_key]["self"] + sum(graph[main_key]["callees"].values())
    sqlite = inside_main - own - texts - client
    outside = total - inside_main

    def show(what, n):
        print("  %-58s %12s %9s" % (what, format(n, ","), format(round(n / records), ",")))

    print("  %-58s %12s %9s" % ("instructions (callgrind, user space)", "all", "a record"))
    show("the run, all", total)
    show("SQLite running the texts", sqlite)
    show("building the texts (sqlite3_mprintf, sqlite3_snprintf)", texts)
    show("the client library (the stand-in)", client)
    show("the program's own share", own)
    show("  the record conversion (buildRowValues)", conversion)
    show("  the console output (stdio)", console)
    show("  the rest (the walk, the statements' calls, the steps)",
         own - conversion - console)
    show("start and exit of the process, around main", outside)


if __name__ == "__main__":
    main()
