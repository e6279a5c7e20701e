#!/usr/bin/env python3
"""The benchmark: FILESHELF's export, sync and query side by side with
SQLite's own floor and with the sqlite3 shell, in one run.

bench/run builds the tools and starts this script; see bench/README.md.
Every comparison runs its variants in turn (ours, floor, shell, ours,
floor, shell, ...), each from the same starting database, and reports the
medians of the wall times, their ratio, and the peak resident set size
(ru_maxrss of the process, from wait4).
"""

import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import time

MIB = 1024.0
MEASURE = None  # the measure tool, set by Bench


def fail(message):
    sys.stderr.write("bench: %s\n" % message)
    sys.exit(1)


class Run:
    """One finished process: wall seconds, user and system seconds, peak RSS
    in KiB, exit status, and what it wrote on standard error."""

    def __init__(self, wall, user, system, rss, status, stderr):
        self.wall, self.user, self.system = wall, user, system
        self.rss, self.status, self.stderr = rss, status, stderr


def run_process(argv, cwd, env=None, stdin=None, stdout=None):
    """Runs argv to its end under `measure`; stdin and stdout are paths
    (default /dev/null)."""
    err_path = os.path.join(cwd, ".stderr")
    report_path = os.path.join(cwd, ".measure")
    with open(stdin or os.devnull, "rb") as fin, \
            open(stdout or os.devnull, "wb") as fout, \
            open(err_path, "wb") as ferr:
        subprocess.run([MEASURE, report_path] + argv, cwd=cwd, env=env,
                       stdin=fin, stdout=fout, stderr=ferr, check=True)
    with open(err_path, "rb") as ferr:
        stderr = ferr.read()
    with open(report_path) as f:
        wall, user, system, rss, status = f.read().split()
    os.unlink(err_path)
    os.unlink(report_path)
    return Run(float(wall), float(user), float(system), int(rss),
               int(status), stderr)


def checked(run, what):
    if run.status != 0:
        fail("%s: exit status %d\n%s" % (what, run.status,
                                         run.stderr.decode("latin-1")))
    return run


class Row:
    def __init__(self, case, n, ours, base, same):
        self.case, self.n, self.ours, self.base = case, n, ours, base
        self.same, self.paired, self.spread = same, None, None


class Variant:
    """One side of a comparison: how to set its folder up before each run
    (not timed) and what to run."""

    def __init__(self, name, folder, argv, env=None, stdin=None, stdout=None,
                 prepare=None, reps=None, result=None):
        self.name, self.folder, self.argv, self.env = name, folder, argv, env
        self.stdin, self.stdout, self.prepare = stdin, stdout, prepare
        self.reps = reps  # None: every round
        self.result = result  # the database that the run leaves, to compare
        self.runs = []

    def median(self, field="wall"):
        return statistics.median(getattr(r, field) for r in self.runs)

    def peak_rss(self):
        return max(r.rss for r in self.runs)


def alternate(variants, rounds, label):
    """Runs the variants in turn, `rounds` times (a variant with fewer reps
    drops out of the later rounds)."""
    for round_number in range(rounds):
        for v in variants:
            if v.reps is not None and round_number >= v.reps:
                continue
            if v.prepare:
                v.prepare()
            run = checked(run_process(v.argv, v.folder, v.env, v.stdin,
                                      v.stdout), "%s, %s" % (label, v.name))
            if run.stderr:
                fail("%s, %s: wrote on standard error:\n%s" %
                     (label, v.name, run.stderr.decode("latin-1")[:2000]))
            v.runs.append(run)
            progress("  %-28s %-6s %8.3f s  rss %7.1f MiB" %
                     (label, v.name, run.wall, run.rss / MIB))


def load_average():
    with open("/proc/loadavg") as f:
        return f.read().split()[0]


def progress(text):
    sys.stderr.write(text + "\n")
    sys.stderr.flush()


class Bench:
    def __init__(self, args):
        self.args = args
        build = os.path.abspath(args.build)
        self.prog = os.path.join(build, "fileshelf")
        self.floor = os.path.join(build, "tools", "floor")
        self.logged = os.path.join(build, "tools", "fileshelf-logged")
        self.makerows = os.path.join(build, "tools", "makerows")
        self.flushfloor = os.path.join(build, "tools", "flushfloor")
        self.publishfloor = os.path.join(build, "tools", "publishfloor")
        self.against = os.path.abspath(args.against) if args.against else None
        global MEASURE
        MEASURE = os.path.join(build, "tools", "measure")
        self.sqlite3 = shutil.which("sqlite3") or fail("no sqlite3 shell")
        for tool in (self.prog, self.floor, self.logged, self.makerows,
                     self.flushfloor, self.publishfloor, MEASURE) + ((self.against,) if self.against else ()):
            if not os.path.exists(tool):
                fail("missing %s: run bench/run, which builds it" % tool)
        self.tmpfs = os.path.join(args.tmpfs, "fileshelf-bench-%d" % os.getpid())
        self.disk = os.path.join(build, "disk-%d" % os.getpid())
        self.rows = []      # the table's rows
        self.memory_rows = []  # (what, N, peak RSS in KiB)
        self.holdout_rows = []  # (N, least, median, most seconds, runs)
        self.notes = []
        self.load_at_start = load_average()

    # ----- folders, catalogues, templates ---------------------------------

    def folder(self, *parts):
        path = os.path.join(*parts)
        os.makedirs(path, exist_ok=True)
        return path

    def catalogue(self, base, count, first=0):
        path = os.path.join(base, "catalogue-%d-%d.json" % (count, first))
        with open(path, "w") as f:
            f.write('{"generate": {"count": %d, "first": %d}}\n' % (count, first))
        return path

    def env(self, catalogue, **extra):
        env = dict(os.environ)
        env.pop("LD_PRELOAD", None)
        env["WILDCAT_CATALOGUE"] = catalogue
        env.update(extra)
        return env

    def program(self, folder, switch, catalogue=None, log=None):
        """Runs the program once, untimed (set-up and statement capture)."""
        env = self.env(catalogue or os.devnull)
        program = self.prog
        if log:
            program = self.logged
            env["FILESHELF_EXECLOG"] = log
        return checked(run_process([program] + switch, folder, env),
                       "fileshelf %s in %s" % (" ".join(switch), folder))

    def empty_database(self, base):
        """A database holding the empty table, as /c makes it."""
        path = os.path.join(base, "empty.db")
        if not os.path.exists(path):
            folder = self.folder(base, "make-empty")
            self.program(folder, ["/c"])
            shutil.move(os.path.join(folder, "fileshelf.db"), path)
            shutil.rmtree(folder)
        return path

    @staticmethod
    def copy_database(template, folder, name="fileshelf.db"):
        def prepare():
            target = os.path.join(folder, name)
            for stale in (target + "-journal", os.path.join(folder, "sqloutput.htm")):
                if os.path.exists(stale):
                    os.unlink(stale)
            shutil.copyfile(template, target)
        return prepare

    def shell_script(self, log):
        """The statement log as a script for the sqlite3 shell: each text
        unescaped and closed with ";" and a line end."""
        script = log[:-len(".log")] + ".sql"
        unescape = re.compile(rb"\\(.)")
        with open(log, "rb") as fin, open(script, "wb") as fout:
            for line in fin:
                text = unescape.sub(lambda m: b"\n" if m.group(1) == b"n"
                                    else m.group(1), line[1:-1])
                fout.write(text + b";\n")
        return script

    def same_results(self, label, n, variants):
        """Whether every variant left the same database; a note when not."""
        digests = {v.name: self.digest(v.result) for v in variants}
        same = len(set(digests.values())) == 1
        if not same:
            self.notes.append("%s N=%d: the variants left different databases: %s"
                              % (label, n, digests))
        return same

    def digest(self, database):
        """A hash of the database's content, table by table, so that the
        variants of one comparison can be shown to have done the same."""
        out = subprocess.run([self.sqlite3, "-batch", "-init", os.devnull,
                              database, ".sha3sum --schema"],
                             capture_output=True, check=True)
        return out.stdout.strip().decode()

    def statements(self, log):
        with open(log, "rb") as f:
            return sum(1 for _ in f)

    # ----- the comparisons -------------------------------------------------

    def statement_case(self, label, base, n, switch, template, catalogue,
                       rounds, shell_reps, log=None, with_shell=True,
                       floor_reps=None):
        """The program's run of `switch` against the floor and the shell
        running its statements, all from copies of `template`. Returns the
        program's variant, and the path of the database it left."""
        case = self.folder(base, label.replace(" ", "-"))
        capture = self.folder(case, "capture")
        if log is None:
            log = os.path.join(case, "statements.log")
            self.copy_database(template, capture)()
            self.program(capture, switch, catalogue, log)
        script = self.shell_script(log) if with_shell else None

        ours_dir, floor_dir, shell_dir, other_dir = (
            self.folder(case, name) for name in ("ours", "floor", "shell", "other"))
        variants = [
            Variant("ours", ours_dir, [self.prog] + switch,
                    env=self.env(catalogue),
                    prepare=self.copy_database(template, ours_dir),
                    result=os.path.join(ours_dir, "fileshelf.db")),
            Variant("floor", floor_dir, [self.floor, "fileshelf.db", log],
                    env=self.env(os.devnull),
                    prepare=self.copy_database(template, floor_dir),
                    reps=floor_reps,
                    result=os.path.join(floor_dir, "fileshelf.db")),
        ]
        if self.against:
            # Another build beside ours, in the same rounds: before and after.
            variants.append(Variant(
                "other", other_dir, [self.against] + switch,
                env=self.env(catalogue),
                prepare=self.copy_database(template, other_dir),
                result=os.path.join(other_dir, "fileshelf.db")))
        if with_shell:
            variants.append(Variant(
                "sqlite3", shell_dir,
                [self.sqlite3, "-batch", "-init", os.devnull, "fileshelf.db"],
                env=self.env(os.devnull), stdin=script,
                prepare=self.copy_database(template, shell_dir),
                reps=shell_reps,
                result=os.path.join(shell_dir, "fileshelf.db")))
        progress("%s, N = %d: %d statements" % (label, n, self.statements(log)))
        alternate(variants, rounds, label)

        same = self.same_results(label, n, variants)
        ours, floor = variants[0], variants[1]
        names = {"floor": "floor", "sqlite3": "sqlite3 shell", "other": "other build"}
        for base_variant in variants[1:]:
            self.add_row("%s vs %s" % (label, names[base_variant.name]),
                         n, ours, base_variant, same)
        if self.against:
            self.add_row("%s, other build vs floor" % label, n, variants[2],
                         floor, same, paired=floor.reps is None)
        return ours, os.path.join(capture, "fileshelf.db"), log

    def add_row(self, case, n, ours, base, same=True, paired=True):
        """A row of the table. `paired`: the two variants ran in the same
        rounds, so each round gives a ratio of two runs next to each other
        in time, which a slow drift of the machine's speed leaves alone."""
        row = Row(case, n, ours, base, same)
        if paired:
            ratios = sorted(o.wall / b.wall for o, b in zip(ours.runs, base.runs))
            row.paired = statistics.median(ratios)
            row.spread = (ratios[0], ratios[-1])
        self.rows.append(row)

    def export_and_sync(self, where, base, sizes, rounds_for, shell_reps_for,
                        noindex_size=None):
        """Export and sync at each size on one file system; at
        `noindex_size` also the sync without the standard indexes."""
        empty = self.empty_database(base)
        for n in sizes:
            catalogue = self.catalogue(base, n)
            _, exported, _ = self.statement_case(
                "export %s" % where, base + "/n%d" % n, n, ["/e"], empty,
                catalogue, rounds_for(n), shell_reps_for(n))
            # The nightly state: the export, then /i, /a and /v as /q ends
            # it; without the indexes, /a and /v alone. The sync's catalogue
            # is shifted by a tenth: 90 % updates, 10 % inserts, 10 % swept.
            shifted = self.catalogue(base, n, n // 10)
            indexed = self.sync_template(exported, base, n, ["/i", "/a", "/v"],
                                         "indexed")
            ours, _, log = self.statement_case(
                "sync %s" % where, base + "/n%d" % n, n, ["/u"], indexed,
                shifted, rounds_for(n), shell_reps_for(n))
            if n != noindex_size:
                continue
            bare = self.sync_template(exported, base, n, ["/a", "/v"], "bare")
            # The same texts as the indexed sync's (same rows, same fileids);
            # the digests of the databases left show that the runs agree.
            noindex, _, _ = self.statement_case(
                "sync %s no indexes" % where, base + "/n%d" % n, n, ["/u"],
                bare, shifted, self.args.noindex_rounds, 0, log=log,
                with_shell=False, floor_reps=1)
            self.add_row("sync %s: no indexes vs indexes" % where, n, noindex,
                         ours, paired=False)

    def sync_template(self, exported, base, n, switches, name):
        folder = self.folder(base, "n%d" % n, "template-" + name)
        self.copy_database(exported, folder)()
        for switch in switches:
            self.program(folder, [switch])
        return os.path.join(folder, "fileshelf.db")

    def nightly_template(self, base, case, n):
        """The nightly state of n files, in case/template/fileshelf.db: an
        export, then /i, /a and /v."""
        template_dir = self.folder(case, "template")
        self.copy_database(self.empty_database(base), template_dir)()
        self.program(template_dir, ["/e"], self.catalogue(base, n))
        for switch in ("/i", "/a", "/v"):
            self.program(template_dir, [switch])
        return os.path.join(template_dir, "fileshelf.db")

    def publish_prepare(self, template, folder):
        """The set-up of a publish run in `folder`: the template as its
        fileshelf.db and as the pages' earlier copy web/fileshelf.db, and
        its temporary folder private/ emptied."""
        def run():
            self.copy_database(template, folder)()
            self.copy_database(template, self.folder(folder, "web"))()
            private = self.folder(folder, "private")
            for stale in os.listdir(private):
                os.unlink(os.path.join(private, stale))
        return run

    def publish(self, where, base, n, rounds):
        """/p of the nightly state (an export of n files, then /i, /a, /v)
        over an earlier copy of the same, against publishfloor, which does
        VACUUM INTO and the backup alone. Each side's temporary folder is
        a folder of its own on the same file system."""
        case = self.folder(base, "publish-n%d" % n)
        template = self.nightly_template(base, case, n)
        prepare = lambda folder: self.publish_prepare(template, folder)

        ours_dir, floor_dir = (self.folder(case, name) for name in ("ours", "floor"))
        web = os.path.join("web", "fileshelf.db")
        variants = [
            Variant("ours", ours_dir, [self.prog, "/p", web],
                    env=self.env(os.devnull, TMPDIR=os.path.join(ours_dir, "private")),
                    prepare=prepare(ours_dir),
                    result=os.path.join(ours_dir, web)),
            Variant("floor", floor_dir,
                    [self.publishfloor, "fileshelf.db",
                     os.path.join(floor_dir, "private", "copy.db"), web],
                    env=self.env(os.devnull), prepare=prepare(floor_dir),
                    result=os.path.join(floor_dir, web)),
        ]
        label = "publish %s" % where
        progress("%s, N = %d: %.1f MiB" % (label, n, os.path.getsize(template) / MIB / MIB))
        alternate(variants, rounds, label)
        same = self.same_results(label, n, variants)
        self.add_row("%s vs floor" % label, n, variants[0], variants[1], same)
        self.holdout(n, variants[0], rounds)

    def holdout(self, n, ours, rounds):
        """The pages' hold-out window of /p: a page with a kept connection
        and no busy timeout reads one row over and over while /p runs; the
        window of a run is its longest span from a read that met "database
        is locked" to the next read that got through. Rounds of their own,
        after the alternating ones."""
        web = os.path.join(ours.folder, "web", "fileshelf.db")
        windows = []
        for _ in range(rounds):
            ours.prepare()
            stop = os.path.join(ours.folder, "reader.stop")
            log = os.path.join(ours.folder, "reader.log")
            for leftover in (stop, log):
                if os.path.exists(leftover):
                    os.unlink(leftover)
            reader = subprocess.Popen([sys.executable, "-c", HOLDOUT_READER, web, stop, log])
            while not os.path.exists(log):
                time.sleep(0.01)
            time.sleep(0.05)
            checked(run_process(ours.argv, ours.folder, ours.env), "holdout /p")
            time.sleep(0.05)
            open(stop, "w").close()
            reader.wait()
            with open(log) as f:
                windows.append(float(f.read().strip() or 0))
        windows.sort()
        self.holdout_rows.append((n, windows[0], statistics.median(windows), windows[-1],
                                  len(windows)))
        progress("  hold-out N=%d: least %.3f s, median %.3f s, most %.3f s" %
                 (n, windows[0], statistics.median(windows), windows[-1]))

    def codepages(self, where, base, n, rounds):
        """The cost of from_codepage within a /p: the same nightly state
        as the publish case, published by four copies of the program,
        each with a publish.sql of its own beside it: README.txt's recipe
        that turns the server's texts into UTF-8, as the manual gives it;
        the one update that the recipe was before, which sets every text
        column of every row; that update without the function (each column
        set to itself); and none at all. The recipe must leave the rows
        that the one update leaves: the bench fails when the hashes of the
        two copies differ."""
        case = self.folder(base, "codepages-n%d" % n)
        template = self.nightly_template(base, case, n)
        columns = ("areaname", "filename", "description", "longdescription",
                   "uploader", "storedpath")
        scripts = {
            "recipe": utf8_recipe(),
            "update": "update files set %s;\n" % ", ".join(
                "%s = from_codepage(%s, 437)" % (c, c) for c in columns),
            "same": "update files set %s;\n" % ", ".join(
                "%s = %s" % (c, c) for c in columns),
            "none": None,
        }
        web = os.path.join("web", "fileshelf.db")
        variants = []
        for name, script in scripts.items():
            folder = self.folder(case, name)
            program_dir = self.folder(folder, "program")
            program = os.path.join(program_dir, "fileshelf")
            shutil.copy2(self.prog, program)
            if script:
                with open(os.path.join(program_dir, "publish.sql"), "w") as f:
                    f.write(script)
            variants.append(Variant(
                name, folder, [program, "/p", web],
                env=self.env(os.devnull, TMPDIR=os.path.join(folder, "private")),
                prepare=self.publish_prepare(template, folder),
                result=os.path.join(folder, web)))
        recipe, update, same, none = variants
        label = "codepages %s" % where
        progress("%s, N = %d: from_codepage over %d columns" %
                 (label, n, len(columns)))
        alternate(variants, rounds, label)
        converted = subprocess.run(
            [self.sqlite3, update.result, "select count(*) from files "
             "where uploader = 'Andr\u00e9 Dupuis'"],
            capture_output=True, text=True).stdout.strip()
        if converted in ("", "0"):
            self.notes.append("%s: the converted copy has no UTF-8 uploader" % label)
        recipe_rows, update_rows = (self.digest(v.result) for v in (recipe, update))
        if recipe_rows != update_rows:
            fail("%s: README.txt's recipe left other rows than the one update:\n"
                 "  recipe %s\n  update %s" % (label, recipe_rows, update_rows))
        self.add_row("%s: recipe vs no script" % label, n, recipe, none)
        self.add_row("%s: recipe vs one update" % label, n, recipe, update)
        self.add_row("%s: one update vs same update" % label, n, update, same)
        self.add_row("%s: one update vs no script" % label, n, update, none)
        self.add_row("%s: same update vs no script" % label, n, same, none)

    def query_table(self, base, rows):
        """A `files` table of `rows` rows in base/fileshelf.db (makerows)."""
        database = os.path.join(base, "fileshelf.db")
        if not os.path.exists(database):
            progress("query: making a table of %d rows in %s" % (rows, base))
            checked(run_process([self.makerows, "fileshelf.db"], base,
                                self.env(self.catalogue(base, rows))), "makerows")
        return database

    def same_bytes(self, label, rows, ours, floor, after_banner=False):
        """Whether the two files hold the same bytes (with `after_banner`,
        whether ours is the floor's after the program's banner); a note
        when they do not."""
        with open(ours, "rb") as f:
            mine = f.read()
        with open(floor, "rb") as f:
            theirs = f.read()
        if mine == theirs or (after_banner and mine.endswith(theirs) and
                              mine[:-len(theirs)].count(b"\n") < 10):
            return True
        self.notes.append("%s over %d rows: %s and %s differ" % (label, rows, ours, floor))
        return False

    def text_query(self, rows, sql, rounds):
        """/s against sqlite3 -line, on tmpfs."""
        base = self.folder(self.tmpfs, "query-%d" % rows)
        self.query_table(base, rows)
        text_out = os.path.join(base, "text.out")
        ours = Variant("ours", base, [self.prog, "/s", sql], stdout=text_out)
        shell = Variant("sqlite3", base, [self.sqlite3, "-batch", "-init",
                                          os.devnull, "-line", "fileshelf.db", sql],
                        stdout=text_out)
        progress("query text, %d rows: %s" % (rows, sql))
        alternate([ours, shell], rounds, "query /s text")
        self.add_row("query /s vs sqlite3 -line", rows, ours, shell)
        os.unlink(text_out)

    def html_query(self, where, base, rows, sql, rounds):
        """/s ... /w against the flush floor and against sqlite3 -html: the
        program's sqloutput.htm and echo beside the floor's page and echo
        (the same bytes, checked after the runs) and the shell's -html text,
        which buffers."""
        base = self.folder(base, "query-%d" % rows)
        self.query_table(base, rows)
        ours_echo, floor_echo = (os.path.join(base, name)
                                 for name in ("ours.echo", "floor.echo"))
        floor_page, shell_page = (os.path.join(base, name)
                                  for name in ("floor.htm", "shell.htm"))
        ours = Variant("ours", base, [self.prog, "/s", sql, "/w"], stdout=ours_echo)
        floor = Variant("floor", base, [self.flushfloor, "fileshelf.db", sql,
                                        floor_page], stdout=floor_echo)
        shell = Variant("sqlite3", base, [self.sqlite3, "-batch", "-init",
                                          os.devnull, "-html", "fileshelf.db", sql],
                        stdout=shell_page)
        progress("query HTML, %s, %d rows: %s" % (where, rows, sql))
        alternate([ours, floor, shell], rounds, "query /s /w %s" % where)
        label = "query /s /w %s" % where
        same = (self.same_bytes(label, rows, os.path.join(base, "sqloutput.htm"),
                                floor_page) and
                self.same_bytes(label, rows, ours_echo, floor_echo, after_banner=True))
        self.add_row("%s vs flush floor" % label, rows, ours, floor, same)
        self.add_row("%s vs sqlite3 -html" % label, rows, ours, shell)
        for path in (ours_echo, floor_echo, floor_page, shell_page,
                     os.path.join(base, "sqloutput.htm")):
            os.unlink(path)

    def memory(self, small, large, query_small, query_large):
        """Peak RSS of an export and of a sync at two sizes, and of /s over
        every row of two tables; each once, untimed."""
        base = self.folder(self.tmpfs, "memory")
        empty = self.empty_database(base)
        self.memory_rows = []
        for n in (small, large):
            folder = self.folder(base, "n%d" % n)
            self.copy_database(empty, folder)()
            run = self.program(folder, ["/e"], self.catalogue(base, n))
            self.memory_rows.append(("export /e", n, run.rss))
            progress("  memory /e N=%d: %.2f MiB" % (n, run.rss / MIB))
            for switch in ("/i", "/a", "/v"):
                self.program(folder, [switch])
            run = self.program(folder, ["/u"], self.catalogue(base, n, n // 10))
            self.memory_rows.append(("sync /u", n, run.rss))
            progress("  memory /u N=%d: %.2f MiB" % (n, run.rss / MIB))
            shutil.rmtree(folder)
        for rows in (query_small, query_large):
            folder = self.folder(self.tmpfs, "query-%d" % rows)
            self.query_table(folder, rows)
            run = checked(run_process([self.prog, "/s", "select * from files"],
                                      folder), "memory /s")
            self.memory_rows.append(("/s select * (text)", rows, run.rss))
            progress("  memory /s over %d rows: %.2f MiB" % (rows, run.rss / MIB))

    # ----- the report ------------------------------------------------------

    def report(self, elapsed):
        out = sys.stdout
        out.write("\nFILESHELF benchmark%s: medians of alternating runs, wall time\n"
                  "ratio = ours / baseline of the medians; paired = median of the "
                  "ratios of the runs of one round\n"
                  % (" (--quick)" if self.args.quick else ""))
        line = "%-44s %9s %9s %9s %6s %6s %13s %8s %8s %5s"
        out.write(line % ("case", "N", "ours", "baseline", "ratio", "paired",
                          "paired range", "our RSS", "base RSS", "runs") + "\n")
        out.write("-" * 130 + "\n")
        for r in self.rows:
            out.write(line % (
                r.case, "{:,}".format(r.n), "%.3f s" % r.ours.median(),
                "%.3f s" % r.base.median(),
                "%.3f" % (r.ours.median() / r.base.median()) + ("" if r.same else "!"),
                "%.3f" % r.paired if r.paired else "-",
                "%.3f-%.3f" % r.spread if r.spread else "-",
                "%.1f MiB" % (r.ours.peak_rss() / MIB),
                "%.1f MiB" % (r.base.peak_rss() / MIB),
                "%d/%d" % (len(r.ours.runs), len(r.base.runs))) + "\n")
        if any(not r.same for r in self.rows):
            out.write("! the variants left databases of different content\n")

        out.write("\nCPU time, medians, user + system seconds, and the ratio of "
                  "their sums; then the least user + system of each side's runs "
                  "and their ratio:\n")
        least = lambda v: min(run.user + run.system for run in v.runs)
        for r in self.rows:
            ours = r.ours.median("user") + r.ours.median("system")
            base = r.base.median("user") + r.base.median("system")
            out.write("  %-44s %9s  ours %7.3f + %7.3f  baseline %7.3f + %7.3f  %6.3f"
                      "   least %7.3f / %7.3f  %6.3f\n"
                      % (r.case, "{:,}".format(r.n), r.ours.median("user"),
                         r.ours.median("system"), r.base.median("user"),
                         r.base.median("system"), ours / base,
                         least(r.ours), least(r.base), least(r.ours) / least(r.base)))

        out.write("\nCPU time, the least of the runs, user + system seconds of one "
                  "run, and the ratio:\n")
        for r in self.rows:
            ours = min(run.user + run.system for run in r.ours.runs)
            base = min(run.user + run.system for run in r.base.runs)
            out.write("  %-44s %9s  ours %7.3f  baseline %7.3f  %6.3f\n"
                      % (r.case, "{:,}".format(r.n), ours, base, ours / base))

        out.write("\nEvery run's wall time, in the order run (ours | baseline):\n")
        for r in self.rows:
            out.write("  %-44s %9s  %s | %s\n" % (
                r.case, "{:,}".format(r.n),
                " ".join("%.3f" % run.wall for run in r.ours.runs),
                " ".join("%.3f" % run.wall for run in r.base.runs)))

        if self.holdout_rows:
            out.write("\nThe pages' hold-out window of /p (a reader without a busy timeout: "
                      "its longest span from a locked read to the next read), seconds:\n")
            for n, least_w, median_w, most_w, runs in self.holdout_rows:
                out.write("  N = %9s   least %.3f  median %.3f  most %.3f  (%d runs)\n"
                          % ("{:,}".format(n), least_w, median_w, most_w, runs))

        if self.memory_rows:
            out.write("\nPeak RSS of the program, and its growth from the smaller size "
                      "to the larger:\n")
            for i, (what, n, rss) in enumerate(self.memory_rows):
                out.write("  %-30s N = %9s   %7.2f MiB" % (what, "{:,}".format(n), rss / MIB))
                smaller = [r for r in self.memory_rows[:i] if r[0] == what]
                if smaller:
                    out.write("   growth from N = %s: %+.2f MiB" % (
                        "{:,}".format(smaller[0][1]), (rss - smaller[0][2]) / MIB))
                out.write("\n")
        floors = sorted((r.n, r.base.peak_rss()) for r in self.rows
                        if r.case.startswith("export") and r.case.endswith("floor"))
        if len(floors) > 1:
            out.write("  the floor's peak RSS in the export cases: %s\n" % ", ".join(
                "N = %s %.2f MiB" % ("{:,}".format(n), rss / MIB) for n, rss in floors))
        for note in self.notes:
            out.write("NOTE: %s\n" % note)
        out.write("\ntmpfs: %s; disk: %s; %d cores; load average %s at the start, "
                  "%s at the end; total %.0f s\n" %
                  (self.args.tmpfs, os.path.dirname(self.disk), os.cpu_count(),
                   self.load_at_start, load_average(), elapsed))

    def cleanup(self):
        if self.args.keep:
            progress("kept %s and %s" % (self.tmpfs, self.disk))
            return
        for path in (self.tmpfs, self.disk):
            shutil.rmtree(path, ignore_errors=True)


# The page of the hold-out window: reads one row on a kept connection
# with no busy timeout until the stop file shows, then writes its longest
# span from a locked read to the next read that got through.
HOLDOUT_READER = r"""
import os, sqlite3, sys, time
web, stop, log = sys.argv[1:4]
db = sqlite3.connect(web, timeout=0, isolation_level=None)
open(log, "w").close()
longest, locked_since = 0.0, None
while not os.path.exists(stop):
    try:
        db.execute("select fileid from files limit 1").fetchall()
        if locked_since is not None:
            longest = max(longest, time.perf_counter() - locked_since)
            locked_since = None
    except sqlite3.OperationalError:
        if locked_since is None:
            locked_since = time.perf_counter()
with open(log, "w") as f:
    f.write("%.6f\n" % longest)
"""

def utf8_recipe():
    """The UTF-8 recipe of package/README.txt as the manual gives it: the
    block that starts with its comment line, to the first blank line, each
    line without the two blanks of its indent."""
    manual = os.path.join(os.path.dirname(os.path.dirname(
        os.path.abspath(__file__))), "package", "README.txt")
    with open(manual) as f:
        lines = f.read().split("\n")
    head = "  -- the server's texts in UTF-8"
    starts = [i for i, line in enumerate(lines) if line.startswith(head)]
    if len(starts) != 1:
        fail("%s: %d lines start the UTF-8 recipe (%r), not one" %
             (manual, len(starts), head))
    recipe = []
    for line in lines[starts[0]:]:
        if not line.strip():
            break
        recipe.append(line[2:])
    return "\n".join(recipe) + "\n"


CASES = ("tmpfs", "disk", "query", "memory", "publish", "codepages")


def main():
    parser = argparse.ArgumentParser(
        description="FILESHELF's export, sync and query side by side with "
        "SQLite's own floor and with the sqlite3 shell")
    parser.add_argument("--build", required=True, help="the Release build folder")
    parser.add_argument("--quick", action="store_true", help="small sizes, a smoke test")
    parser.add_argument("--tmpfs", default="/dev/shm", help="a folder on tmpfs")
    parser.add_argument("--keep", action="store_true", help="keep the work folders")
    parser.add_argument("--cases", default=",".join(CASES),
                        help="which cases to run, of %s (default: all)" % ",".join(CASES))
    parser.add_argument("--sizes", help="the tmpfs export and sync sizes, "
                        "comma-separated (default 10000,100000)")
    parser.add_argument("--rounds", type=int, help="rounds of every comparison")
    parser.add_argument("--publish-sizes", help="the publish sizes, comma-separated "
                        "(100000; with --quick 5000)")
    parser.add_argument("--against", metavar="PROGRAM",
                        help="another build of fileshelf, run beside ours in the "
                        "export and sync cases (before and after a change)")
    args = parser.parse_args()
    cases = args.cases.split(",")
    for case in cases:
        if case not in CASES:
            fail("no case %s; the cases are %s" % (case, ",".join(CASES)))

    if args.quick:
        tmpfs_sizes, disk_size, noindex_size = [1000, 5000], 300, 1000
        query_rows, memory_sizes, query_sizes = 20000, (2000, 20000), (2000, 20000)
        rounds_for = lambda n: 3
        shell_reps_for = lambda n: 3
        query_rounds, args.noindex_rounds = 3, 2
        publish_size, publish_rounds = 5000, 3
    else:
        tmpfs_sizes, disk_size, noindex_size = [10000, 100000], 2000, 10000
        query_rows, memory_sizes = 1000000, (20000, 200000)
        query_sizes = (100000, 1000000)
        # The targets are at 100,000: five rounds there, the shell in two.
        rounds_for = lambda n: 5 if n >= 100000 else 3
        shell_reps_for = lambda n: 2 if n >= 100000 else None
        query_rounds, args.noindex_rounds = 3, 2
        publish_size, publish_rounds = 100000, 9
    if args.sizes:
        tmpfs_sizes = [int(n) for n in args.sizes.split(",")]
    if args.rounds:
        rounds_for = lambda n: args.rounds
        query_rounds = args.rounds
    # The query of a page that lists the files: five columns of every row.
    query_sql = "select fileid, filename, area, size, filedate from files"

    fstype = subprocess.run(["stat", "-f", "-c", "%T", args.tmpfs],
                            capture_output=True, text=True).stdout.strip()
    if fstype != "tmpfs":
        progress("bench: warning: %s is %s, not tmpfs" % (args.tmpfs, fstype))

    bench = Bench(args)
    started = time.perf_counter()
    try:
        if "tmpfs" in cases:
            bench.export_and_sync("tmpfs", bench.folder(bench.tmpfs, "statements"),
                                  tmpfs_sizes, rounds_for, shell_reps_for,
                                  noindex_size)
        if "disk" in cases:
            bench.export_and_sync("disk", bench.folder(bench.disk, "statements"),
                                  [disk_size], lambda n: 3, lambda n: None)
        if "query" in cases:
            bench.text_query(query_rows, query_sql, query_rounds)
            bench.html_query("tmpfs", bench.tmpfs, query_rows, query_sql,
                             query_rounds)
            bench.html_query("disk", bench.disk, query_rows, query_sql,
                             query_rounds)
        if "memory" in cases:
            bench.memory(memory_sizes[0], memory_sizes[1], *query_sizes)
        if "publish" in cases:
            sizes = ([int(n) for n in args.publish_sizes.split(",")]
                     if args.publish_sizes else [publish_size])
            for n in sizes:
                # Nine rounds up to 100,000 files, three above.
                bench.publish("tmpfs", bench.folder(bench.tmpfs, "publish"), n,
                              args.rounds or (publish_rounds if n <= 100000 else 3))
        if "codepages" in cases:
            bench.codepages("tmpfs", bench.folder(bench.tmpfs, "codepages"),
                            publish_size, args.rounds or publish_rounds)
        bench.report(time.perf_counter() - started)
    finally:
        bench.cleanup()


if __name__ == "__main__":
    main()
