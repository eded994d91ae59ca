#!/usr/bin/env python3
# quorvick-shards against the built program: the merged list is byte for byte the list of
# one Quorvick run over the same files, whatever the number of shards; a shard that fails
# in any way fails the command and leaves OutFile as it was; bad input changes nothing.
#
#   QUORVICK=build/Quorvick QUORVICK_SHARDS=tools/quorvick-shards python3 test_shards.py [TestCase]
#
# Exits with 77 (CTest's skip code here) when GNU parallel is not installed.
import bisect
import glob
import itertools
import os
import random
import re
import shlex
import shutil
import signal
import socket
import stat
import subprocess
import sys
import tempfile
import time
import unittest

QUORVICK = os.path.abspath(os.environ.get("QUORVICK", "build/Quorvick"))
SCRIPT = os.path.abspath(os.environ.get("QUORVICK_SHARDS", os.path.join(os.path.dirname(__file__),
                                                                        "../../tools/quorvick-shards")))
OTHER_UID = 4321  # a user of no one here, for files of another owner
FULL_STORE = "Quorvick: Failure! Increment 'Memory for each Letter' parameter(third one)!"


def word(index, length):
    """Distinct lower-case words: the index in base 26, first letter first, padded to length."""
    letters = []
    for _ in range(length):
        letters.append(chr(ord("a") + index % 26))
        index //= 26
    return "".join(letters)


class Scratch:
    """A scratch directory whose name has a blank in it, so every path the tool makes
    from it has one too."""

    def __init__(self):
        self.path = tempfile.mkdtemp(prefix="quorvick shards ")

    def remove(self):
        shutil.rmtree(self.path, ignore_errors=True)

    def __truediv__(self, name):
        return os.path.join(self.path, name)

    def write(self, name, data):
        path = self / name
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data if isinstance(data, bytes) else data.encode())
        return path

    def read(self, name):
        with open(self / name, "rb") as f:
            return f.read()

    def tree(self):
        """Every file and folder below, with the bytes of each file."""
        found = {}
        for folder, dirs, files in os.walk(self.path):
            for name in dirs:
                found[os.path.relpath(os.path.join(folder, name), self.path) + "/"] = None
            for name in files:
                path = os.path.join(folder, name)
                info = os.lstat(path)
                if stat.S_ISREG(info.st_mode):
                    with open(path, "rb") as f:
                        found[os.path.relpath(path, self.path)] = f.read()
                else:  # a link, a pipe or a socket: what it is, never opened
                    found[os.path.relpath(path, self.path)] = (stat.S_IFMT(info.st_mode), info.st_ino)
        return found


def load_runner():
    """The runner as a module, for its merge on lists made here."""
    import importlib.machinery
    import importlib.util
    loader = importlib.machinery.SourceFileLoader("quorvick_shards", SCRIPT)
    module = importlib.util.module_from_spec(importlib.util.spec_from_loader("quorvick_shards", loader))
    sys.modules["quorvick_shards"] = module  # the merge's processes find its functions by this name
    sys.dont_write_bytecode = True  # no cache of it in the source tree
    loader.exec_module(module)
    return module


def shards(scratch, *args, env=None):
    """Runs quorvick-shards in the scratch directory with the built program."""
    return subprocess.run([sys.executable, SCRIPT, "--quorvick", QUORVICK, *args], cwd=scratch.path,
                          env=dict(os.environ, **(env or {})), stdin=subprocess.DEVNULL, capture_output=True,
                          text=True, errors="replace")


def one_run(scratch, list_name, *args):
    """The word list and the log of one Quorvick run over the same list, from the same
    directory; both files are removed again."""
    result = subprocess.run([QUORVICK, list_name, "one run.wrd", *args], cwd=scratch.path, stdin=subprocess.DEVNULL,
                            capture_output=True)
    assert result.returncode == 0, result.stdout
    words = scratch.read("one run.wrd")
    log = scratch.read("Quorvick.LOG").decode("ascii")
    os.unlink(scratch / "one run.wrd")
    os.unlink(scratch / "Quorvick.LOG")
    return words, log


def make_tree(scratch, seed, files):
    """A seeded fixture tree: text of mixed case with digits, apostrophes, hyphens, UTF-8
    and runs of 31 and 32 letters, CR LF and LF ends, files that end inside a word, empty
    files, and folders and names with blanks. Returns the relative paths in list order."""
    rng = random.Random(seed)
    vocabulary = [word(rng.randrange(26 ** 6), rng.choice([1, 2, 3, 5, 7, 9, 12, 20, 31])) for _ in range(3000)]
    separators = [" ", " ", "\n", "\r\n", ", ", "'", "-", "0", "42", "\u00e9".encode().decode("latin-1"), "\t"]
    paths = []
    for n in range(files):
        folder = rng.choice(["", "docs/", "with space/", "with space/deeper one/"])
        name = f"{folder}file {n:03d}.txt" if n % 3 == 0 else f"{folder}f{n:03d}.txt"
        kind = n % 11
        if kind == 0:
            text = ""
        else:
            pieces = []
            for _ in range(rng.choice([1, 10, 200, 2000, 8000])):
                token = rng.choice(vocabulary)
                if rng.random() < 0.3:
                    token = token.upper() if rng.random() < 0.5 else token.capitalize()
                if rng.random() < 0.01:
                    token = "x" * 32  # no word at all
                pieces.append(token + rng.choice(separators))
            text = "".join(pieces)
            if kind == 5:
                text += "endswithaword"  # dropped: no separator after it
        scratch.write(name, text.encode("latin-1"))
        paths.append(name)
    return paths


def summary_figure(stdout, name):
    found = re.search(rf"^  {name}: +([\d,]+)", stdout, re.M)
    return int(found.group(1).replace(",", "")) if found else None


def log_figure(log, pattern):
    return int(re.search(pattern, log, re.M).group(1).replace(",", ""))


def work_directory(stdout):
    return re.search(r"shard directories in (.*)$", stdout, re.M).group(1)


class TreeFixture:
    """The merged list against one run's, byte for byte, and the summary against one
    run's log, over a fixture tree."""

    @classmethod
    def setUpClass(cls):
        cls.scratch = Scratch()
        cls.addClassCleanup(cls.scratch.remove)  # also when the rest of this fails
        cls.paths = make_tree(cls.scratch, seed=12, files=60)
        cls.scratch.write("corpus.lst", "".join(p + "\n" for p in cls.paths))
        cls.words, cls.log = one_run(cls.scratch, "corpus.lst")
        cls.sizes = [os.path.getsize(cls.scratch / p) for p in cls.paths]

    def check_run(self, result, out_name, shard_count):
        self.assertEqual(result.returncode, 0, result.stderr + result.stdout)
        self.assertEqual(self.scratch.read(out_name), self.words)
        self.assertEqual(summary_figure(result.stdout, "shards"), shard_count)
        self.assertEqual(summary_figure(result.stdout, "files"), len(self.paths))
        self.assertEqual(summary_figure(result.stdout, "bytes"), log_figure(self.log, r"^Size of all TEXTual Files: ([\d,]+)"))
        self.assertEqual(summary_figure(result.stdout, "words"), log_figure(self.log, r"^Word count: ([\d,]+)"))
        self.assertEqual(summary_figure(result.stdout, "distinct words"),
                         log_figure(self.log, r"^Word count: [\d,]+ of them ([\d,]+)"))
        return work_directory(result.stdout)


class ShardedListIsOneRunsList(TreeFixture, unittest.TestCase):
    def test_one_two_and_seven_shards_give_the_list_of_one_run(self):
        for count in (1, 2, 7):
            with self.subTest(shards=count):
                # Braces too, which GNU parallel would take for its replacement strings.
                out_name = f"out {{}}/words {count}.wrd"
                os.makedirs(self.scratch / "out {}", exist_ok=True)
                work = self.check_run(shards(self.scratch, "--shards", str(count), "corpus.lst", out_name), out_name,
                                      count)
                # Each shard: whole files in list order, none empty, its own directory and
                # log; together the list; the word lists are gone after the merge.
                listed, loads = [], []
                for n in range(count):
                    directory = os.path.join(work, f"shard-{n + 1}")
                    with open(os.path.join(directory, "list.lst"), "rb") as f:
                        mine = [os.path.relpath(os.fsdecode(p), self.scratch.path) for p in f.read().splitlines()]
                    self.assertTrue(mine)
                    listed += mine
                    loads.append(sum(os.path.getsize(self.scratch / p) for p in mine))
                    with open(os.path.join(directory, "Quorvick.LOG")) as f:
                        self.assertEqual(f.read().count("Time for sorting unsorted wordlist: "), 1)
                    self.assertFalse(os.path.exists(os.path.join(directory, "words.lst")))
                self.assertEqual(listed, self.paths)
                self.assertLessEqual(max(loads), sum(self.sizes) / count + max(self.sizes))
                # Beside OutFile: the word lists and the shard directories, no merge file.
                self.assertIn(os.path.basename(work), os.listdir(self.scratch / "out {}"))
                for name in os.listdir(self.scratch / "out {}"):
                    self.assertRegex(name, r"^words \d\.wrd(\.shards-.*)?$")

    def test_every_sorting_method_and_a_budget_pass_to_the_shards(self):
        for args in (["2048", "a"], ["1500", "B"], ["1023", "Cx"], ["1023", "d"]):
            with self.subTest(args=args):
                result = shards(self.scratch, "-n", "3", "corpus.lst", "sorted.wrd", *args)
                work = self.check_run(result, "sorted.wrd", 3)
                with open(os.path.join(work, "shard-1", "Quorvick.LOG")) as f:
                    self.assertIn(f"Used value for third parameter in KB: {args[0]}\n", f.read())


class DefaultShardCount(TreeFixture, unittest.TestCase):
    def test_the_default_is_one_shard_per_job_slot_of_the_given_machines(self):
        self.scratch.write("hosts.slf", "# two slots here\n\n2/:\n")
        # A stand-in for ssh that runs the command on this machine: hosts a and b share its
        # file system, as the tool assumes. Like sshd it sets SHELL to the login shell: the
        # worker GNU parallel starts on the far side runs each job with $SHELL, and runs
        # nothing when it is unset (as it may be where these tests run).
        # GNU parallel splits the ssh command at blanks, so it lives where paths have none.
        ssh_folder = tempfile.mkdtemp(prefix="quorvick-shards-ssh-")
        self.addCleanup(shutil.rmtree, ssh_folder)
        fake_ssh = os.path.join(ssh_folder, "fake-ssh")
        with open(fake_ssh, "w") as f:
            f.write('#!/bin/sh\necho "$1" >> "$0.hosts"\nshift\n[ "$1" = -- ] && shift\n'
                    'SHELL=/bin/sh exec sh -c "$*"\n')
        os.chmod(fake_ssh, 0o755)
        cases = [
            ("a host list", ["--slf", "hosts.slf"], {}, 2),
            ("this machine with three slots", ["-S", "3/:"], {}, 3),
            ("two hosts over ssh", ["--sshlogin", "2/host-a,1/host-b"], {"PARALLEL_SSH": fake_ssh}, 3),
            # Its slots asked with nproc over the stand-in, so this machine's processors.
            ("a host without a count", ["-S", "host-c"], {"PARALLEL_SSH": fake_ssh},
             min(len(os.sched_getaffinity(0)), len(self.paths))),
        ]
        for name, args, env, count in cases:
            with self.subTest(name):
                self.check_run(shards(self.scratch, *args, "corpus.lst", "default.wrd", env=env), "default.wrd", count)
        with open(fake_ssh + ".hosts") as f:
            self.assertEqual(sorted(set(f.read().split())), ["host-a", "host-b", "host-c"])


class ListsOfEveryForm(unittest.TestCase):
    """Lists with no files, empty files only, CR LF ends and no last LF, and blanks in
    every path: the same list as one run's."""

    def setUp(self):
        self.scratch = Scratch()

    def tearDown(self):
        self.scratch.remove()

    def test_each_form_of_list_gives_one_runs_list(self):
        self.scratch.write("a.txt", "Alpha beta\r\ngamma")
        self.scratch.write("b c/d e.txt", "delta ALPHA zeta's\n")
        self.scratch.write("f.txt", "eta theta\n")
        for n in range(3):
            self.scratch.write(f"empty {n}.txt", "")
        cases = [
            ("no files at all", "", [], 1),
            ("only empty lines", "\n\r\n\n", [], 1),
            ("only empty files", "empty 0.txt\nempty 1.txt\nempty 2.txt\n", ["-n", "3"], 3),
            ("CR LF ends and no last LF", "a.txt\r\nb c/d e.txt\r\nf.txt", ["-n", "2"], 2),
            ("a CR inside a path", "a.t\rxt\nb c/d e.txt\n", ["-n", "2"], 2),
            ("empty files among others", "empty 0.txt\na.txt\nempty 1.txt\nf.txt\n", ["-n", "4"], 4),
        ]
        for name, listed, args, count in cases:
            with self.subTest(name):
                self.scratch.write("the list.lst", listed)
                words, _ = one_run(self.scratch, "the list.lst")
                result = shards(self.scratch, *args, "the list.lst", "the words.wrd")
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(self.scratch.read("the words.wrd"), words)
                self.assertEqual(summary_figure(result.stdout, "shards"), count)


class ShardsOfAboutEqualBytes(unittest.TestCase):
    """Where the list is cut: runs of whole files in list order, cut at the file boundary
    nearest each share of the bytes, every shard with at least one file."""

    def test_each_list_is_cut_where_the_bytes_are_shared(self):
        cases = [
            # file sizes, shards, files per shard
            ([10, 10, 10, 10, 40], 2, [4, 1]),
            ([40, 10, 10, 10, 10], 2, [1, 4]),
            ([100, 100, 100, 100, 100, 100], 3, [2, 2, 2]),
            ([200000, 5, 5, 5], 4, [1, 1, 1, 1]),  # one large file: the others one each
            ([5, 5, 5, 200000], 4, [1, 1, 1, 1]),
            ([0, 0, 0, 0, 0], 2, [3, 2]),  # nothing but empty files: by count
            ([30, 1, 1, 1, 30, 1, 1, 1], 4, [1, 3, 1, 3]),
        ]
        for sizes, count, expected in cases:
            with self.subTest(sizes=sizes, shards=count):
                scratch = Scratch()
                self.addCleanup(scratch.remove)
                names = [f"file {n}.txt" for n in range(len(sizes))]
                for name, size in zip(names, sizes):
                    scratch.write(name, ("ab " * size)[:size])
                scratch.write("list.lst", "".join(name + "\n" for name in names))
                result = shards(scratch, "-n", str(count), "list.lst", "out.wrd")
                self.assertEqual(result.returncode, 0, result.stderr)
                work = work_directory(result.stdout)
                got = []
                for n in range(count):
                    with open(os.path.join(work, f"shard-{n + 1}", "list.lst"), "rb") as f:
                        got.append([os.path.basename(os.fsdecode(p)) for p in f.read().splitlines()])
                self.assertEqual([len(files) for files in got], expected)
                self.assertEqual([name for files in got for name in files], names)


class FindsTheProgram(unittest.TestCase):
    """The program named by --quorvick, else by QUORVICK, else the one beside the script,
    else the one on PATH."""

    def test_the_program_is_found_where_it_is_looked_for(self):
        scratch = Scratch()
        self.addCleanup(scratch.remove)
        scratch.write("a.txt", "Alpha beta\n")
        scratch.write("list.lst", "a.txt\n")
        installed, on_path = scratch / "installed", scratch / "on path"
        os.mkdir(installed)
        script = shutil.copy(SCRIPT, os.path.join(installed, "quorvick-shards"))
        os.symlink(QUORVICK, os.path.join(installed, "Quorvick"))
        os.mkdir(on_path)
        os.symlink(QUORVICK, os.path.join(on_path, "Quorvick"))
        loose = shutil.copy(SCRIPT, scratch / "quorvick-shards")
        environment = {k: v for k, v in os.environ.items() if k != "QUORVICK"}
        cases = [
            ("beside the script", script, {}),
            ("on PATH", loose, {"PATH": on_path + os.pathsep + os.environ.get("PATH", "")}),
            ("in QUORVICK", loose, {"QUORVICK": QUORVICK}),
        ]
        for name, program, env in cases:
            with self.subTest(name):
                result = subprocess.run([sys.executable, program, "list.lst", "out.wrd"], cwd=scratch.path,
                                        env=dict(environment, **env), stdin=subprocess.DEVNULL, capture_output=True,
                                        text=True)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(scratch.read("out.wrd"), b"alpha\r\nbeta\r\n")
                os.unlink(scratch / "out.wrd")
        # Nowhere: a PATH with GNU parallel and without the program (a folder of its own: the
        # system's may hold an installed Quorvick).
        only_parallel = scratch / "only parallel"
        os.mkdir(only_parallel)
        os.symlink(shutil.which("parallel"), os.path.join(only_parallel, "parallel"))
        result = subprocess.run([sys.executable, loose, "list.lst", "out.wrd"], cwd=scratch.path,
                                env=dict(environment, PATH=only_parallel),
                                stdin=subprocess.DEVNULL, capture_output=True, text=True)
        self.assertEqual(result.returncode, 1)
        self.assertIn("cannot find the Quorvick program", result.stderr)


class FailureScratch:
    """A shard that fails, or leaves a list that is not whole, fails the command: status 1,
    a message naming the shard and its directory, OutFile untouched, no merge file left."""

    def setUp(self):
        self.scratch = Scratch()
        for n in range(4):
            self.scratch.write(f"t{n}.txt", f"text number {word(n, 5)} of four\n" * 50)
        self.scratch.write("list.lst", "".join(f"t{n}.txt\n" for n in range(4)))
        self.scratch.write("out.wrd", "earlier list\r\n")

    def tearDown(self):
        self.scratch.remove()

    def check_failed(self, result, shard_text):
        self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
        self.assertIn(shard_text, result.stderr)
        self.assertIn("out.wrd is left as it was", result.stderr)
        self.assertEqual(self.scratch.read("out.wrd"), b"earlier list\r\n")
        self.assertEqual([n for n in os.listdir(self.scratch.path) if n.startswith(".out.wrd")], [])
        self.assertNotIn("Done.", result.stdout)


class ShardFailures(FailureScratch, unittest.TestCase):
    """The built program failing in a shard, on a full store and on a refused budget."""

    def test_a_shard_whose_store_is_full_names_the_budget_to_try(self):
        # 1,960 words of 31 letters that start with an 'a' fill their part of the store at
        # BufferSize 1023; the 1,961st does not fit.
        self.scratch.write("t2.txt", "".join(word(i * 26, 31) + "\n" for i in range(1961)))
        result = shards(self.scratch, "-n", "4", "list.lst", "out.wrd")
        self.check_failed(result, "shard 3 of 4 stopped on a full word store")
        self.assertIn("run again with BufferSize 2046 (BufferSize 1023 was used)", result.stderr)
        work = re.search(r"kept in (.*)$", result.stderr, re.M).group(1)
        self.assertIn(f"its directory is {os.path.join(work, 'shard-3')}", result.stderr)
        with open(os.path.join(work, "shard-3", "Quorvick.LOG")) as f:
            self.assertIn(FULL_STORE, f.read())
        for other in (1, 2):  # the shards before it completed
            self.assertNotIn(f"shard {other} of 4", result.stderr)
        # The one after it completed, or, with few job slots, was never started once shard 3
        # had failed (GNU parallel starts no more jobs then).
        self.assertNotRegex(result.stderr, r"shard 4 of 4 (?!was not started, as another shard had failed\n)")
        # With the budget it names, the same command completes with one run's list.
        result = shards(self.scratch, "-n", "4", "list.lst", "out.wrd", "2046")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(self.scratch.read("out.wrd"), one_run(self.scratch, "list.lst", "2046")[0])

    def test_a_store_full_at_the_largest_budget_asks_for_more_shards(self):
        # A stand-in whose log says the store was full at the largest budget.
        fake = self.scratch.write("full-at-largest", "#!/bin/sh\ncat > Quorvick.LOG <<'EOF'\n"
                                  "Size of all TEXTual Files: 10\nUsed value for third parameter in KB: 11522\n"
                                  f"{FULL_STORE}\n\nEOF\necho \"{FULL_STORE}\"\nexit 1\n")
        os.chmod(fake, 0o755)
        result = subprocess.run([sys.executable, SCRIPT, "--quorvick", fake, "-n", "2", "list.lst", "out.wrd", "11522"],
                                cwd=self.scratch.path, stdin=subprocess.DEVNULL, capture_output=True, text=True)
        self.check_failed(result, "BufferSize 11522 is the largest there is: run again with more shards "
                                  "(for instance --shards 4)")

    def test_a_failing_program_fails_every_shard_with_its_message(self):
        result = shards(self.scratch, "-n", "2", "list.lst", "out.wrd", "11523")
        self.check_failed(result, "shard 1 of 2 failed (status 1: Quorvick: Needed memory allocation denied!)")
        # The second fails the same way, or, with one job slot, is never started.
        self.assertRegex(result.stderr, r"shard 2 of 2 (failed \(status 1: Quorvick: Needed memory allocation denied!\)|"
                                        r"was not started, as another shard had failed\n)")


class BrokenShardLists(FailureScratch, unittest.TestCase):
    """Faults put in by a stand-in that runs the built program and then breaks one shard's
    status, log or list."""

    def test_a_shard_that_fails_or_leaves_a_broken_list_fails_the_command(self):
        # The built program, then a fault in the shard whose list names t2.txt.
        faults = [
            ("a status of its own", "echo 'Quorvick: Can'\"'\"'t open file t2.txt '; exit 3",
             "shard 3 of 4 failed (status 3: Quorvick: Can't open file t2.txt)"),
            ("killed", "kill -9 $$", "shard 3 of 4 failed (signal 9"),
            ("no word list", "rm words.lst", "shard 3 of 4 ended well but left no word list"),
            ("no complete log record", ": > Quorvick.LOG", "shard 3 of 4 ended well but its log has no complete record"),
            ("an unsorted list", "LC_ALL=C sort -r -o words.lst words.lst",
             "shard 3, {dir}/shard-3/words.lst: line 2 ('of') does not come after the line before it"),
            ("a repeated word", "head -n 1 words.lst >> words.lst",
             "shard 3, {dir}/shard-3/words.lst: line 6 ('caaaa') does not come after"),
            ("a last line cut short", "truncate -s -1 words.lst", "the last line (b'text\\r') has no line end"),
            ("a missing last line", "head -n -1 words.lst > w && mv w words.lst",
             "it has 4 words where its log counts 5: the list is incomplete"),
            ("LF ends", "tr -d '\\r' < words.lst > w && mv w words.lst", "line 1 is not a word with CR LF: b'caaaa'"),
            ("a byte that is no letter", "sed -i '3s/n/N/' words.lst", "line 3 is not a word with CR LF: b'Number\\r'"),
            # One LF-only line where a CR LF line was: the word count still matches the log.
            ("an LF-only first line", "sed -i '1s/\\r$//' words.lst", "line 1 is not a word with CR LF: b'caaaa'"),
            ("an LF-only line inside", "sed -i '3s/\\r$//' words.lst", "line 3 is not a word with CR LF: b'number'"),
            ("an LF-only last line", "sed -i '5s/\\r$//' words.lst", "line 5 is not a word with CR LF: b'text'"),
            # A tail without any line end (a hole on a network file system): damage as soon
            # as it is longer than the longest line, not a line carried on to the end.
            ("a tail with no line end", "truncate -s +64M words.lst",
             "line 6 is not a word with CR LF: b'\\x00\\x00\\x00"),
            ("a line longer than the longest word's", "printf 'yyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyy' >> words.lst",
             "line 6 is not a word with CR LF: b'yyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyy' (no line end in its first 33 bytes)"),
        ]
        for name, fault, message in faults:
            with self.subTest(name):
                fake = self.scratch.write("faulty", f"#!/bin/sh\n{shlex.quote(QUORVICK)} \"$@\" || exit\n"
                                          f"grep -q t2.txt list.lst || exit 0\n{fault}\n")
                os.chmod(fake, 0o755)
                result = subprocess.run([sys.executable, SCRIPT, "--quorvick", fake, "-n", "4", "list.lst", "out.wrd"],
                                        cwd=self.scratch.path, stdin=subprocess.DEVNULL, capture_output=True, text=True)
                work = re.search(r"kept in (.*)$", result.stderr, re.M)
                self.check_failed(result, message.format(dir=work.group(1) if work else ""))
                self.assertIn(os.path.join(work.group(1), "shard-3"), result.stderr)

    def test_a_killed_shard_is_named_by_its_signal_whichever_shell_runs_it(self):
        # GNU parallel runs each command through the shell it finds first among its
        # ancestors (else $SHELL). dash reports a child ended by a signal as status
        # 128 + signal; the message must still name the signal.
        fake = self.scratch.write("faulty", f"#!/bin/sh\n{shlex.quote(QUORVICK)} \"$@\" || exit\n"
                                  "grep -q t2.txt list.lst || exit 0\nkill -9 $$\n")
        os.chmod(fake, 0o755)
        env = {name: value for name, value in os.environ.items() if name != "PARALLEL_SHELL"}
        for shell in ("dash", "bash"):
            with self.subTest(shell):
                # The runner as the child of that shell, which waits for it.
                result = subprocess.run([f"/bin/{shell}", "-c", '"$@"; exit $?', shell, sys.executable, SCRIPT,
                                         "--quorvick", fake, "-n", "4", "list.lst", "out.wrd"],
                                        cwd=self.scratch.path, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                                        env=dict(env, SHELL=f"/bin/{shell}"))
                self.check_failed(result, "shard 3 of 4 failed (signal 9")

    def test_an_lf_only_line_where_the_merge_cuts_its_ranges_is_found(self):
        # The merge cuts the lists into ranges by a binary search over their lines; one LF
        # where a CR LF was, at a cut, beside one or first or last, keeps the word count and
        # must still fail the merge. The runner's own merge, on two lists of 120,000 words.
        runner = load_runner()
        lines = [w.encode() + b"\r\n" for w in sorted({word(n * 7919, 7) for n in range(120000)})]
        starts = list(itertools.accumulate(map(len, lines), initial=0))
        ranges = min(len(os.sched_getaffinity(0)), 32)
        cuts = [bisect.bisect_left(starts, starts[-1] * j // ranges) for j in range(1, min(ranges, 4))]
        for at in sorted({0, len(lines) - 1} | {n for cut in cuts for n in (cut - 1, cut, cut + 1)}):
            with self.subTest(line=at + 1):
                damaged = list(lines)
                damaged[at] = damaged[at][:-2] + b"\n"
                listed = []
                for n, data in enumerate([b"".join(damaged), b"".join(lines[::3])]):
                    folder = os.path.join(self.scratch.path, f"shard-{n + 1}")
                    self.scratch.write(f"shard-{n + 1}/words.lst", data)
                    shard = runner.ShardResult(n + 1, folder, 1, len(data))
                    shard.log = {"words": ("0", str(data.count(b"\n")))}
                    listed.append(shard)
                with self.assertRaisesRegex(runner.Failure, rf"shard 1, .*: line {at + 1} is not a word with CR LF"):
                    runner.merge_lists(listed, self.scratch.path)


class NamesWithNewlines(unittest.TestCase):
    """A newline in OutFile's name, in --workdir or in the program's path reaches no
    command line that GNU parallel splits: the run gives one run's list, and the file
    named by the part before the newline is never run."""

    def test_a_newline_in_a_name_splits_nothing(self):
        scratch = Scratch()
        self.addCleanup(scratch.remove)
        scratch.write("a.txt", "Alpha beta\n")
        scratch.write("b.txt", "gamma alpha\n")
        scratch.write("list.lst", "a.txt\nb.txt\n")
        os.mkdir(scratch / "work\nplace")
        os.symlink(QUORVICK, scratch / "the\nprogram")
        # What a split name would run: the part before the newline, as a script.
        for trap in ("out", "work", "the"):
            scratch.write(trap, f"#!/bin/sh\n: > {shlex.quote(scratch / 'trap ran')}\n")
            os.chmod(scratch / trap, 0o755)
        cases = [
            ("OutFile", ["-n", "2", "list.lst", "out\nnew.wrd"], "out\nnew.wrd"),
            ("--workdir", ["-n", "2", "--workdir", "work\nplace", "list.lst", "o.wrd"], "o.wrd"),
            ("the program", ["-n", "2", "--quorvick", scratch / "the\nprogram", "list.lst", "p.wrd"], "p.wrd"),
        ]
        for name, args, out_name in cases:
            with self.subTest(name):
                result = shards(scratch, *args)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(scratch.read(out_name), b"alpha\r\nbeta\r\ngamma\r\n")
                self.assertFalse(os.path.exists(scratch / "trap ran"))


def merging_files(folder):
    return [name for name in os.listdir(folder) if name.endswith(".merging")]


class OutFileReplacement(unittest.TestCase):
    """OutFile replaced by the program's rules: the final target of links, a new file with
    the old one's permissions, owner, group, ACLs and attributes renamed over it; in place
    for a device or a file with other hard links; nothing left beside it on a full disk."""

    LIST = b"alpha\r\nbeta\r\ngamma\r\n"

    def setUp(self):
        self.scratch = Scratch()
        self.addCleanup(self.scratch.remove)
        self.scratch.write("a.txt", "Alpha beta\n")
        self.scratch.write("b.txt", "gamma alpha\n")
        self.scratch.write("list.lst", "a.txt\nb.txt\n")
        os.mkdir(self.scratch / "lists")

    def run_into(self, out_name, *args, **options):
        result = shards(self.scratch, "-n", "2", *args, "list.lst", out_name, **options)
        self.assertEqual(result.returncode, 0, result.stderr)
        for folder in (self.scratch.path, self.scratch / "lists"):
            self.assertEqual(merging_files(folder), [])
        return result

    def test_links_keep_and_their_final_target_gets_the_list(self):
        self.scratch.write("lists/real.wrd", "earlier\r\n")
        os.chmod(self.scratch / "lists/real.wrd", 0o640)
        os.symlink("lists/real.wrd", self.scratch / "one link.wrd")
        os.symlink("one link.wrd", self.scratch / "two links.wrd")
        os.symlink("lists/not yet.wrd", self.scratch / "dangling.wrd")
        # The link's owner owns the sticky, world-writable folder: the system follows it.
        os.mkdir(self.scratch / "sticky")
        os.chown(self.scratch / "sticky", OTHER_UID, OTHER_UID)
        os.chmod(self.scratch / "sticky", 0o1777)
        os.symlink("../lists/real.wrd", self.scratch / "sticky/owners link.wrd")
        os.lchown(self.scratch / "sticky/owners link.wrd", OTHER_UID, OTHER_UID)
        for link, target in [("one link.wrd", "lists/real.wrd"), ("two links.wrd", "lists/real.wrd"),
                             ("dangling.wrd", "lists/not yet.wrd"), ("sticky/owners link.wrd", "lists/real.wrd")]:
            with self.subTest(link):
                self.scratch.write("lists/real.wrd", "earlier\r\n")
                self.run_into(link)
                self.assertTrue(os.path.islink(self.scratch / link))
                self.assertEqual(self.scratch.read(target), self.LIST)
                self.assertEqual(stat.S_IMODE(os.stat(self.scratch / "lists/real.wrd").st_mode), 0o640)

    def test_a_replaced_file_keeps_its_owner_group_permissions_acl_and_attributes(self):
        out = self.scratch.write("out.wrd", "earlier\r\n")
        os.chown(out, OTHER_UID, OTHER_UID + 1)
        os.chmod(out, 0o604)
        subprocess.run(["setfacl", "-m", f"u:{OTHER_UID + 2}:rw,m::rw", out], check=True)
        os.setxattr(out, "user.origin", b"the corpus of 1999")
        acl_before = subprocess.run(["getfacl", "-cn", out], capture_output=True, check=True).stdout
        before = os.stat(out)
        self.run_into("out.wrd")
        after = os.stat(out)
        self.assertEqual(self.scratch.read("out.wrd"), self.LIST)
        self.assertNotEqual(after.st_ino, before.st_ino)  # a new file, renamed over it
        self.assertEqual((after.st_uid, after.st_gid, after.st_mode), (before.st_uid, before.st_gid, before.st_mode))
        self.assertEqual(subprocess.run(["getfacl", "-cn", out], capture_output=True, check=True).stdout, acl_before)
        self.assertEqual(os.getxattr(out, "user.origin"), b"the corpus of 1999")

    def test_a_hard_linked_file_or_a_device_is_written_in_place(self):
        out = self.scratch.write("out.wrd", "earlier\r\n")
        os.link(out, self.scratch / "lists/same file.wrd")
        inode = os.stat(out).st_ino
        self.run_into("out.wrd")
        self.assertEqual(os.stat(out).st_ino, inode)
        self.assertEqual(self.scratch.read("lists/same file.wrd"), self.LIST)
        os.symlink("/dev/null", self.scratch / "nowhere.wrd")
        device = os.stat("/dev/null")
        self.run_into("nowhere.wrd")
        self.assertEqual(os.stat("/dev/null").st_rdev, device.st_rdev)
        self.assertTrue(stat.S_ISCHR(os.stat("/dev/null").st_mode))

    def test_the_list_of_files_from_standard_input(self):
        result = subprocess.run([sys.executable, SCRIPT, "--quorvick", QUORVICK, "-n", "2", "-", "out.wrd"],
                                cwd=self.scratch.path, input=b"a.txt\nb.txt\n", capture_output=True)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(self.scratch.read("out.wrd"), self.LIST)

    def test_a_full_disk_leaves_outfile_as_it_was(self):
        small = self.scratch / "small"
        os.mkdir(small)
        if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", small], capture_output=True).returncode:
            self.skipTest("cannot mount a small tmpfs here")
        self.addCleanup(subprocess.run, ["umount", "-l", small])
        # 20,000 words (some 160 KB of list) into a file system of 64 KB.
        self.scratch.write("many.txt", " ".join(word(n, 6) for n in range(20000)))
        self.scratch.write("many.lst", "many.txt\nb.txt\n")
        self.scratch.write("small/out.wrd", "earlier\r\n")
        self.scratch.write("small/linked.wrd", "earlier\r\n")
        os.link(self.scratch / "small/linked.wrd", self.scratch / "small/second name.wrd")
        cases = [("out.wrd", "out.wrd is left as it was", b"earlier\r\n"),
                 ("linked.wrd", "linked.wrd was written in place and holds a cut list", None)]
        for name, message, kept in cases:
            with self.subTest(name):
                result = shards(self.scratch, "-n", "2", "--workdir", self.scratch.path, "many.lst", f"small/{name}")
                self.assertEqual(result.returncode, 1, result.stdout)
                self.assertIn("No space left on device", result.stderr)
                self.assertIn(message, result.stderr)
                if kept is not None:
                    self.assertEqual(self.scratch.read(f"small/{name}"), kept)
                self.assertEqual(merging_files(small), [])


def as_user(uid):
    """A preexec_fn that makes the child another user (root runs these tests)."""
    def become():
        os.setgroups([])
        os.setgid(uid)
        os.setuid(uid)
    return become


@unittest.skipUnless(os.geteuid() == 0, "needs root, to run the tool as another user")
class OutFileOfAnotherUser(unittest.TestCase):
    """The runner as an ordinary user: another user's OutFile (its owner cannot be given
    to a new file) and an OutFile in a folder that takes no new file are written in
    place; a write-protected OutFile and a link the system does not follow are refused."""

    def test_each_outfile_is_replaced_written_in_place_or_refused(self):
        # A Python the other user may run (the one running these tests may live in root's home).
        self.python = None
        for candidate in (sys.executable, "/usr/bin/python3"):
            try:
                if subprocess.run([candidate, "-c", ""], preexec_fn=as_user(OTHER_UID)).returncode == 0:
                    self.python = candidate
                    break
            except OSError:
                pass
        if self.python is None:
            self.skipTest("no Python that another user may run")
        user = OTHER_UID
        scratch = Scratch()
        self.addCleanup(scratch.remove)
        scratch.write("a.txt", "Alpha beta\n")
        scratch.write("list.lst", "a.txt\n")
        os.mkdir(scratch / "work")
        os.mkdir(scratch / "closed")  # root's: the user may write only the file in it
        os.mkdir(scratch / "sticky")
        os.chmod(scratch / "sticky", 0o1777)
        for name in ("theirs.wrd", "closed/mine.wrd", "protected.wrd", "sticky/target.wrd"):
            scratch.write(name, "earlier\r\n")
        for path in (scratch.path, scratch / "work", scratch / "a.txt", scratch / "list.lst",
                     scratch / "closed/mine.wrd", scratch / "protected.wrd"):
            os.chown(path, user, user)
        os.chown(scratch / "theirs.wrd", user + 1, user + 1)
        os.chmod(scratch / "theirs.wrd", 0o666)
        os.chmod(scratch / "protected.wrd", 0o444)
        os.symlink("target.wrd", scratch / "sticky/their link.wrd")
        os.lchown(scratch / "sticky/their link.wrd", user + 1, user + 1)
        os.chmod(scratch / "sticky/target.wrd", 0o666)
        written = b"alpha\r\nbeta\r\n"
        cases = [
            # OutFile, what it holds after, status, message
            ("theirs.wrd", written, 0, ""),
            ("closed/mine.wrd", written, 0, ""),
            ("protected.wrd", b"earlier\r\n", 1, "quorvick-shards: OutFile protected.wrd is write-protected"),
            ("sticky/their link.wrd", b"earlier\r\n", 1, "quorvick-shards: can't create OutFile sticky/their link.wrd"),
        ]
        for name, holds, status, message in cases:
            with self.subTest(name):
                before = os.stat(scratch / name)
                result = subprocess.run([self.python, SCRIPT, "--quorvick", QUORVICK, "--workdir", "work",
                                         "list.lst", name], cwd=scratch.path, stdin=subprocess.DEVNULL,
                                        capture_output=True, text=True, preexec_fn=as_user(user),
                                        env=dict(os.environ, HOME=scratch.path))
                self.assertEqual(result.returncode, status, result.stderr)
                self.assertTrue(result.stderr.startswith(message), result.stderr)
                self.assertEqual(scratch.read(name), holds)
                after = os.stat(scratch / name)
                self.assertEqual((after.st_ino, after.st_uid), (before.st_ino, before.st_uid))
                self.assertEqual(merging_files(os.path.dirname(scratch / name)), [])


class SignalsDuringTheMerge(unittest.TestCase):
    """Every signal that ends the runner during the merge removes the new file beside
    OutFile and ends it by that same signal, OutFile as it was; a signal ignored at the
    start stays ignored and the run completes."""

    @classmethod
    def setUpClass(cls):
        cls.scratch = Scratch()
        cls.addClassCleanup(cls.scratch.remove)
        # A stand-in that leaves a large list of its own, for a merge that takes a while.
        words = sorted(word(n * 7919, 8) for n in range(600000))
        cls.merged = "".join(w + "\r\n" for w in words).encode()
        cls.scratch.write("large.lst", cls.merged)
        fake = cls.scratch.write("large-lists", "#!/bin/sh\ncp ../../large.lst words.lst\n"
                                 "printf 'Size of all TEXTual Files: 1\\nNumber Of Files: 1\\n"
                                 f"Word count: {len(words)} of them {len(words)} distinct\\n"
                                 "Time for sorting unsorted wordlist: 0 s\\n' > Quorvick.LOG\n")
        os.chmod(fake, 0o755)
        for n in range(3):
            cls.scratch.write(f"t{n}.txt", "x\n")
        cls.scratch.write("list.lst", "t0.txt\nt1.txt\nt2.txt\n")

    def start(self, ignored=()):
        def child():
            os.sched_setaffinity(0, {min(os.sched_getaffinity(0))})  # one process of the merge
            for number in ignored:
                signal.signal(number, signal.SIG_IGN)
        return subprocess.Popen([sys.executable, SCRIPT, "--quorvick", self.scratch / "large-lists", "--workdir",
                                 self.scratch.path, "-n", "3", "list.lst", "out.wrd"], cwd=self.scratch.path,
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                preexec_fn=child)

    def signal_during_the_merge(self, runner, number):
        while not merging_files(self.scratch.path):
            if runner.poll() is not None:
                self.fail("the run ended before its merge was seen")
        runner.send_signal(number)
        return runner.communicate(timeout=120)[1].decode()

    def test_each_stop_signal_removes_the_new_file_and_ends_the_run_by_it(self):
        for number in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT, signal.SIGQUIT, signal.SIGPIPE, signal.SIGUSR1,
                       signal.SIGUSR2, signal.SIGALRM, signal.SIGXCPU):
            with self.subTest(signal.Signals(number).name):
                self.scratch.write("out.wrd", "earlier list\r\n")
                runner = self.start()
                stderr = self.signal_during_the_merge(runner, number)
                self.assertEqual(runner.returncode, -number, stderr)
                self.assertIn(f"quorvick-shards: ended by {signal.Signals(number).name}; OutFile is left as it was\n",
                              stderr)
                self.assertEqual(self.scratch.read("out.wrd"), b"earlier list\r\n")
                self.assertEqual(merging_files(self.scratch.path), [])

    def test_a_signal_ignored_at_the_start_stays_ignored(self):
        self.scratch.write("out.wrd", "earlier list\r\n")
        runner = self.start(ignored=[signal.SIGHUP])  # as under nohup
        stderr = self.signal_during_the_merge(runner, signal.SIGHUP)
        self.assertEqual(runner.returncode, 0, stderr)
        self.assertEqual(self.scratch.read("out.wrd"), self.merged)

    def test_a_reader_that_stops_early_is_told_what_outfile_holds(self):
        # `quorvick-shards ... | head -N`: the first line comes before the shards run, the
        # second before the merge, the rest after OutFile was replaced. The write after
        # head has gone ends the runner by SIGPIPE, which says what OutFile holds.
        for lines, out_file in ((1, b"earlier list\r\n"), (2, self.merged)):
            with self.subTest(f"head -{lines}"):
                self.scratch.write("out.wrd", "earlier list\r\n")
                runner = subprocess.Popen([sys.executable, SCRIPT, "--quorvick", self.scratch / "large-lists",
                                           "--workdir", self.scratch.path, "-n", "3", "list.lst", "out.wrd"],
                                          cwd=self.scratch.path, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                          stderr=subprocess.PIPE)
                head = subprocess.Popen(["head", f"-{lines}"], stdin=runner.stdout, stdout=subprocess.PIPE)
                runner.stdout.close()  # head holds the only reading end
                shown = head.communicate(timeout=120)[0].decode()
                stderr = runner.communicate(timeout=120)[1].decode()
                self.assertEqual(len(shown.splitlines()), lines, shown)
                self.assertEqual(runner.returncode, -signal.SIGPIPE, stderr)
                said = "OutFile already holds the merged list" if lines == 2 else "OutFile is left as it was"
                self.assertEqual(stderr, f"quorvick-shards: ended by SIGPIPE; {said}\n")
                self.assertEqual(self.scratch.read("out.wrd"), out_file)
                self.assertEqual(merging_files(self.scratch.path), [])


def cluster_missing():
    """Why this machine cannot hold the three-host cluster, or None."""
    if os.geteuid() != 0:
        return "needs root (network namespaces)"
    if not shutil.which("ip") or subprocess.run(["ip", "netns", "list"], capture_output=True).returncode != 0:
        return "no 'ip netns' (Debian package iproute2)"
    if not os.access("/usr/sbin/sshd", os.X_OK) or not shutil.which("ssh") or not shutil.which("ssh-keygen"):
        return "no sshd or ssh (Debian packages openssh-server and openssh-client)"
    return None


class ShardsOnACluster(unittest.TestCase):
    """Three hosts on this machine, each a network namespace on one bridge with its own
    sshd, all traffic inside them on a private subnet; the runner in a fourth namespace
    runs the shards over real ssh. The file system is the machine's own, so the paths are
    shared as the runner assumes."""

    NET = "10.213.57"

    @classmethod
    def setUpClass(cls):
        reason = cluster_missing()
        if reason:
            raise unittest.SkipTest(reason)
        cls.folder = tempfile.mkdtemp(prefix="quorvick-cluster-")  # no blank: GNU parallel splits the ssh command
        cls.addClassCleanup(shutil.rmtree, cls.folder, True)
        cls.namespaces, cls.daemons = [], []
        cls.addClassCleanup(cls.take_down)
        tag = f"qv{os.getpid() % 100000}"
        switch, cls.client = f"{tag}sw", f"{tag}c"
        cls.hosts = [f"{tag}h{n}" for n in range(1, 4)]
        cls.addresses = [f"{cls.NET}.{11 + n}" for n in range(3)]

        def ip(*args):
            subprocess.run(["ip", *args], check=True, capture_output=True)
        for namespace in [switch, cls.client] + cls.hosts:
            ip("netns", "add", namespace)
            cls.namespaces.append(namespace)
        ip("-n", switch, "link", "add", "br0", "type", "bridge")
        ip("-n", switch, "link", "set", "br0", "up")
        for n, (namespace, address) in enumerate(zip([cls.client] + cls.hosts, [f"{cls.NET}.10"] + cls.addresses)):
            ip("-n", switch, "link", "add", f"port{n}", "type", "veth", "peer", "name", "eth0", "netns", namespace)
            ip("-n", switch, "link", "set", f"port{n}", "master", "br0", "up")
            ip("-n", namespace, "addr", "add", f"{address}/24", "dev", "eth0")
            ip("-n", namespace, "link", "set", "eth0", "up")
            ip("-n", namespace, "link", "set", "lo", "up")
        keys = os.path.join(cls.folder, "keys")
        os.mkdir(keys, 0o700)
        for name in ("host", "user"):
            subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", os.path.join(keys, name)], check=True)
        shutil.copy(os.path.join(keys, "user.pub"), os.path.join(keys, "authorized_keys"))
        # sshd wants its empty directory; it stays, as the system's own sshd would leave it:
        # removing it would pull it from under another run of this test beside this one.
        os.makedirs("/run/sshd", 0o755, exist_ok=True)
        for namespace, address in zip(cls.hosts, cls.addresses):
            config = os.path.join(cls.folder, f"sshd-{address}.conf")
            with open(config, "w") as f:
                f.write(f"ListenAddress {address}:22\nHostKey {keys}/host\nAuthorizedKeysFile {keys}/authorized_keys\n"
                        "PermitRootLogin prohibit-password\nStrictModes no\nPasswordAuthentication no\n"
                        "KbdInteractiveAuthentication no\nUsePAM no\nPidFile none\nLogLevel ERROR\n")
            with open(os.path.join(cls.folder, f"sshd-{address}.log"), "wb") as log:
                cls.daemons.append(subprocess.Popen(["ip", "netns", "exec", namespace, "/usr/sbin/sshd", "-D", "-e",
                                                     "-f", config], stdin=subprocess.DEVNULL, stdout=log, stderr=log))
        cls.ssh_config = os.path.join(cls.folder, "ssh_config")
        with open(cls.ssh_config, "w") as f:
            f.write(f"Host *\n  IdentityFile {keys}/user\n  StrictHostKeyChecking no\n  UserKnownHostsFile /dev/null\n"
                    "  BatchMode yes\n  LogLevel ERROR\n  ConnectTimeout 5\n")
        cls.environment = dict(os.environ, PARALLEL_SSH=f"ssh -F {cls.ssh_config}")
        for address in cls.addresses:  # every sshd answering
            for _ in range(100):
                if subprocess.run(cls.in_client(["ssh", "-F", cls.ssh_config, f"root@{address}", "true"]),
                                  stdin=subprocess.DEVNULL, capture_output=True).returncode == 0:
                    break
                time.sleep(0.1)
            else:
                raise AssertionError(f"the sshd at {address} does not answer")
        cls.scratch = Scratch()
        cls.addClassCleanup(cls.scratch.remove)
        paths = make_tree(cls.scratch, seed=17, files=24)
        cls.scratch.write("corpus.lst", "".join(p + "\n" for p in paths))
        cls.words, _ = one_run(cls.scratch, "corpus.lst")

    @classmethod
    def in_client(cls, command):
        return ["ip", "netns", "exec", cls.client, *command]

    @classmethod
    def take_down(cls):
        # What runs in the hosts' namespaces is the sshd started here and its sessions.
        for namespace in cls.namespaces:
            found = subprocess.run(["ip", "netns", "pids", namespace], capture_output=True, text=True).stdout.split()
            for pid in found:
                try:
                    os.kill(int(pid), signal.SIGKILL)
                except (OSError, ValueError):
                    pass
        for daemon in cls.daemons:
            daemon.wait()
        for namespace in cls.namespaces:
            subprocess.run(["ip", "netns", "del", namespace], capture_output=True)

    def run_on_the_hosts(self, *args):
        logins = ",".join(f"1/root@{address}" for address in self.addresses)
        return subprocess.run(self.in_client([sys.executable, SCRIPT, "-S", logins, "-n", "3", *args]),
                              cwd=self.scratch.path, env=self.environment, stdin=subprocess.DEVNULL,
                              capture_output=True, text=True)

    def test_three_hosts_give_one_runs_list_and_a_host_that_dies_fails_the_run(self):
        result = self.run_on_the_hosts("--quorvick", QUORVICK, "corpus.lst", "out.wrd")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(self.scratch.read("out.wrd"), self.words)
        with open(os.path.join(work_directory(result.stdout), "parallel.joblog")) as f:
            used = {row.split("\t")[1] for row in f.read().splitlines()[1:]}
        self.assertEqual(used, {f"root@{address}" for address in self.addresses})

        # Each shard says where it runs and waits; then the second host's sshd and all it
        # runs are killed, and the others go on.
        go = os.path.join(self.folder, "go")
        held = os.path.join(self.folder, "held-quorvick")
        with open(held, "w") as f:
            f.write(f'#!/bin/sh\necho "$SSH_CONNECTION" > started\nwhile [ ! -e {go} ]; do sleep 0.05; done\n'
                    f'exec {shlex.quote(QUORVICK)} "$@"\n')
        os.chmod(held, 0o755)
        self.scratch.write("out.wrd", "earlier list\r\n")
        runner = subprocess.Popen(self.in_client([sys.executable, SCRIPT, "-S", ",".join(
            f"1/root@{address}" for address in self.addresses), "-n", "3", "--quorvick", held, "corpus.lst",
            "out.wrd"]), cwd=self.scratch.path, env=self.environment, stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        try:
            for _ in range(600):
                started = [name for name in glob.glob(os.path.join(self.scratch.path, "out.wrd.shards-*/shard-*/started"))]
                if len(started) == 3 or runner.poll() is not None:
                    break
                time.sleep(0.05)
            self.assertEqual(len(started), 3, runner.poll())
            for pid in subprocess.run(["ip", "netns", "pids", self.hosts[1]], capture_output=True,
                                      text=True).stdout.split():
                try:
                    os.kill(int(pid), signal.SIGKILL)
                except ProcessLookupError:
                    pass  # one of the sleeps, ended meanwhile
        finally:
            with open(go, "w"):
                pass
            stdout, stderr = runner.communicate(timeout=120)
        self.assertEqual(runner.returncode, 1, stdout + stderr)
        failed = [line for line in stderr.splitlines() if re.match(r"quorvick-shards: shard \d of 3 on ", line)]
        self.assertEqual(len(failed), 1, stderr)
        self.assertIn(f" on root@{self.addresses[1]} failed (status 255", failed[0])
        self.assertIn("out.wrd is left as it was", stderr)
        self.assertEqual(self.scratch.read("out.wrd"), b"earlier list\r\n")
        self.assertEqual(merging_files(self.scratch.path), [])


class ShardsOnSlurm(unittest.TestCase):
    """--slurm against a one-node Slurm cluster started here: a job array, or job steps
    inside an allocation, equal byte for byte to one run; a task that fails, one that is
    cancelled and one over its memory, each named with its state and its console."""

    @classmethod
    def setUpClass(cls):
        import slurm_cluster
        cls.scratch = Scratch()
        cls.addClassCleanup(cls.scratch.remove)
        cls.paths = make_tree(cls.scratch, seed=5, files=24)
        cls.scratch.write("corpus.lst", "".join(p + "\n" for p in cls.paths))
        cls.words, cls.log = one_run(cls.scratch, "corpus.lst")
        # The cluster's own files, under a name without blanks (slurm.conf takes none).
        folder = tempfile.mkdtemp(prefix="quorvick-slurm.")
        cls.addClassCleanup(shutil.rmtree, folder, ignore_errors=True)
        cls.cluster = slurm_cluster.SlurmCluster(folder)
        cls.addClassCleanup(cls.cluster.stop)  # by the daemons' pids, also when starting fails
        cls.cluster.start()

    def setUp(self):
        self.scratch.write("out.wrd", "earlier list\r\n")

    def runner(self, *args, program=QUORVICK, inside=None, **options):
        command = [sys.executable, SCRIPT, "--quorvick", program, "--slurm", "--cpus-per-shard", "1", *args]
        if inside:  # the runner as the command of an allocation
            command = [self.cluster.paths["salloc"], "--immediate=120", *inside, *command]
        return subprocess.run(command, cwd=self.scratch.path, env=self.cluster.env, stdin=subprocess.DEVNULL,
                              capture_output=True, text=True, errors="replace", timeout=300, **options)

    def arrays(self):
        """The job arrays the runner has submitted so far: {job: its tasks' records}."""
        found = {}
        for line in self.cluster.command("scontrol", "--oneliner", "show", "job").stdout.splitlines():
            fields = {}
            for key, value in re.findall(r"(\w+)=(\S*)", line):
                fields.setdefault(key, value)
            work = re.search(r" WorkDir=(.*?) StdErr=", line)
            fields["WorkDir"] = work.group(1) if work else None
            if fields.get("JobName") == "quorvick-shards" and fields.get("ArrayJobId"):
                found.setdefault(fields["ArrayJobId"], []).append(fields)
        return found

    def check_failed(self, result, message):
        self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
        self.assertRegex(result.stderr, message)
        self.assertIn("out.wrd is left as it was", result.stderr)
        self.assertEqual(self.scratch.read("out.wrd"), b"earlier list\r\n")

    def test_a_job_array_gives_one_runs_list_and_asks_for_the_memory_of_its_budget(self):
        before = set(self.arrays())
        result = self.runner("-n", "3", "corpus.lst", "out.wrd", "2048")
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertEqual(self.scratch.read("out.wrd"), one_run(self.scratch, "corpus.lst", "2048")[0])
        new = [job for job in self.arrays() if job not in before]
        self.assertEqual(len(new), 1)
        tasks = self.arrays()[new[0]]
        self.assertEqual(sorted(int(t["ArrayTaskId"]) for t in tasks), [1, 2, 3])
        work = work_directory(result.stdout)
        for task in tasks:
            self.assertEqual(task["JobState"], "COMPLETED")
            # The store of BufferSize 2048 (728 MiB), 334 MiB beside it, 1 MiB per CPU.
            self.assertEqual(task["MinMemoryNode"], "1063M")
            self.assertEqual(task["MinCPUsNode"], "1")
            self.assertEqual(task["WorkDir"], work)
        for n in (1, 2, 3):
            self.assertTrue(os.path.isfile(os.path.join(work, f"shard-{n}", "Quorvick.LOG")))

    def test_a_failed_a_cancelled_and_an_over_memory_task_are_named_with_their_state(self):
        self.scratch.write("damaged.gz", b"\x1f\x8b\x08\x00 not the rest of a gzip member")
        self.scratch.write("damaged.lst", "".join(p + "\n" for p in self.paths) + "damaged.gz\n")
        result = self.runner("-n", "3", "damaged.lst", "out.wrd")
        self.check_failed(result, r"shard 3 of 3 \(Slurm task \d+_3\) ended FAILED \(status 1\); its console: "
                                  r"Quorvick: Can't read file .*damaged.gz; its directory is .*shard-3 \(console.txt, "
                                  r"Quorvick.LOG, slurm.txt;")
        # Stand-ins that run the built program, then, in the shard that holds the list's
        # first file, hold more memory than the task asked for, or wait to be cancelled.
        first = shlex.quote("/" + self.paths[0])  # the shards' lists hold full paths
        over = self.scratch.write("over-memory", f"#!/bin/sh\n{shlex.quote(QUORVICK)} \"$@\" || exit\n"
                                  f"grep -qF -e {first} list.lst || exit 0\n"
                                  "exec python3 -c 'import time; b = bytearray(1500 << 20); "
                                  "b[::4096] = bytes(len(b[::4096])); time.sleep(30)'\n")
        waiting = self.scratch.write("waiting", f"#!/bin/sh\n{shlex.quote(QUORVICK)} \"$@\" || exit\n"
                                     f"grep -qF -e {first} list.lst || exit 0\n: > waiting\nexec sleep 300\n")
        os.chmod(over, 0o755)
        os.chmod(waiting, 0o755)
        result = self.runner("-n", "3", "corpus.lst", "out.wrd", program=over)
        self.check_failed(result, r"shard 1 of 3 \(Slurm task \d+_1\) ended OUT_OF_MEMORY \(over the 699 MiB it "
                                  r"asked for; Slurm: .*memory limit.*\); its console: ")
        with subprocess.Popen([sys.executable, SCRIPT, "--quorvick", waiting, "--slurm", "--cpus-per-shard", "1",
                               "-n", "3", "corpus.lst", "out.wrd"], cwd=self.scratch.path, env=self.cluster.env,
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              text=True) as runner:
            deadline = time.monotonic() + 120
            while not glob.glob(os.path.join(glob.escape(self.scratch.path), "out.wrd.shards-*", "shard-1", "waiting")):
                self.assertLess(time.monotonic(), deadline, "the waiting shard never started")
                time.sleep(0.2)
            task = next(f"{t['ArrayJobId']}_1" for job in self.arrays().values() for t in job
                        if t["ArrayTaskId"] == "1" and t["JobState"] == "RUNNING")
            cancelled = self.cluster.command("scancel", task)
            self.assertEqual(cancelled.returncode, 0, cancelled.stderr)
            stdout, stderr = runner.communicate(timeout=120)
        self.check_failed(subprocess.CompletedProcess(runner.args, runner.returncode, stdout, stderr),
                          rf"shard 1 of 3 \(Slurm task {task}\) ended CANCELLED")

    def test_inside_an_allocation_the_shards_are_job_steps(self):
        before = set(self.arrays())
        allocation = ["--cpus-per-task=3", f"--mem={min(self.cluster.memory_mib, 2200)}M"]
        result = self.runner("-n", "3", "corpus.lst", "out.wrd", inside=allocation)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertEqual(self.scratch.read("out.wrd"), self.words)
        self.assertEqual(set(self.arrays()), before)  # no job array: steps of the allocation
        work = work_directory(result.stdout)
        for n in (1, 2, 3):
            self.assertTrue(os.path.isfile(os.path.join(work, f"shard-{n}", "slurm.txt")))
        self.scratch.write("out.wrd", "earlier list\r\n")
        result = self.runner("-n", "3", "--", "corpus.lst", "out.wrd", program="/bin/false", inside=allocation)
        self.check_failed(result, r"shard 1 of 3 \(Slurm step of job \d+\) ended FAILED \(status 1\)")


class BadInputChangesNothing(unittest.TestCase):
    """Input that cannot work is refused before anything is made: status 1, a message
    that says why, and the directory exactly as it was."""

    def setUp(self):
        self.scratch = Scratch()
        self.scratch.write("a.txt", "alpha\n")
        self.scratch.write("b.txt", "beta\n")
        self.scratch.write("list.lst", "a.txt\nb.txt\n")
        self.scratch.write("out.wrd", "earlier list\r\n")
        os.mkdir(self.scratch / "folder")
        self.scratch.write("nobody.slf", "# no machine today\n\n")

    def tearDown(self):
        self.scratch.remove()

    def test_each_bad_input_is_refused_with_its_reason(self):
        self.scratch.write("with folder.lst", "a.txt\nfolder\n")
        os.mkfifo(self.scratch / "pipe.wrd")
        listening = socket.socket(socket.AF_UNIX)
        self.addCleanup(listening.close)
        listening.bind(self.scratch / "socket.wrd")
        os.symlink("socket.wrd", self.scratch / "to socket.wrd")
        os.symlink("loop.wrd", self.scratch / "loop.wrd")
        for n in range(41):  # 41 links before the file: one more than the system follows
            os.symlink(f"chain {n + 1}.wrd" if n < 40 else "out.wrd", self.scratch / f"chain {n}.wrd")
        # A sticky, world-writable folder of one user, a link in it of another: the system
        # follows it for neither root nor anyone but its owner.
        os.mkdir(self.scratch / "sticky")
        os.chown(self.scratch / "sticky", OTHER_UID, OTHER_UID)
        os.chmod(self.scratch / "sticky", 0o1777)
        os.symlink("../out.wrd", self.scratch / "sticky/their link.wrd")
        os.lchown(self.scratch / "sticky/their link.wrd", OTHER_UID + 1, OTHER_UID + 1)
        self.scratch.write("with missing.lst", "a.txt\nmissing one.txt\n")
        cases = [
            ("missing InFile", ["no list.lst", "out.wrd"], "cannot read InFile no list.lst: No such file or directory"),
            ("more shards than files", ["-n", "3", "list.lst", "out.wrd"],
             "3 shards asked for, but InFile lists only 2 file(s)"),
            ("a missing host list", ["--slf", "no hosts", "list.lst", "out.wrd"], "cannot read the host list no hosts"),
            ("a host list that is a folder", ["--slf", "folder", "list.lst", "out.wrd"],
             "cannot read the host list folder: Is a directory"),
            ("a host list naming no machine", ["--slf", "nobody.slf", "list.lst", "out.wrd"],
             "the host list names no machine: nobody.slf"),
            ("a SortMethod that sorts nothing", ["list.lst", "out.wrd", "1023", "x"],
             "SortMethod 'x' leaves the word list unsorted"),
            ("an empty SortMethod", ["list.lst", "out.wrd", "1023", ""], "SortMethod '' leaves the word list unsorted"),
            ("a listed folder", ["with folder.lst", "out.wrd"], "1 listed file(s) cannot be read: folder (a directory)"),
            ("a listed file that is missing", ["with missing.lst", "out.wrd"],
             "missing one.txt (No such file or directory)"),
            ("OutFile in a folder that does not exist", ["list.lst", "nowhere/out.wrd"], "does not exist"),
            ("OutFile that is a folder", ["list.lst", "folder"], "OutFile folder is a directory"),
            ("OutFile a pipe", ["list.lst", "pipe.wrd"], "OutFile pipe.wrd is a pipe or a socket"),
            ("OutFile a link to a socket", ["list.lst", "to socket.wrd"], "OutFile to socket.wrd is a pipe or a socket"),
            ("OutFile a link to itself", ["list.lst", "loop.wrd"],
             "can't create OutFile loop.wrd: more than 40 symbolic links in a row"),
            ("OutFile 41 links from its file", ["list.lst", "chain 0.wrd"],
             "can't create OutFile chain 0.wrd: more than 40 symbolic links in a row"),
            ("OutFile a link the system does not follow", ["list.lst", "sticky/their link.wrd"],
             "can't create OutFile sticky/their link.wrd: the symbolic link "),
            ("no shards", ["-n", "0", "list.lst", "out.wrd"], "--shards needs a whole number of at least 1"),
            ("too few arguments", ["list.lst"], "give InFile, OutFile"),
            ("too many arguments", ["list.lst", "out.wrd", "1023", "D", "more"], "give InFile, OutFile"),
            ("an unknown option", ["--fast", "list.lst", "out.wrd"], "unknown option --fast"),
            ("an sbatch argument without --slurm", ["--sbatch-arg=--time=5", "list.lst", "out.wrd"],
             "--sbatch-arg and --cpus-per-shard are for --slurm"),
            ("--slurm with machines", ["--slurm", "-S", ":", "list.lst", "out.wrd"],
             "--slurm runs the shards where Slurm puts them"),
            ("no CPUs per shard", ["--slurm", "--cpus-per-shard", "0", "list.lst", "out.wrd"],
             "--cpus-per-shard needs a whole number of at least 1, not '0'"),
            ("no program", ["--quorvick", "no such program", "list.lst", "out.wrd"],
             "cannot find the Quorvick program"),
        ]
        for name, args, message in cases:
            with self.subTest(name):
                before = self.scratch.tree()
                result = subprocess.run([sys.executable, SCRIPT, "--quorvick", QUORVICK, *args], cwd=self.scratch.path,
                                        stdin=subprocess.DEVNULL, capture_output=True, text=True)
                self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
                self.assertTrue(result.stderr.startswith("quorvick-shards: "), result.stderr)
                self.assertIn(message, result.stderr)
                self.assertEqual(result.stdout, "")
                self.assertEqual(self.scratch.tree(), before)


if __name__ == "__main__":
    try:
        version = subprocess.run(["parallel", "--version"], stdin=subprocess.DEVNULL, capture_output=True,
                                 text=True).stdout
    except OSError:
        version = ""
    if not version.startswith("GNU parallel"):
        print("GNU parallel is not installed (Debian package 'parallel'): the shard tests are skipped")
        sys.exit(77)
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    if sys.argv[1:] == ["ShardsOnSlurm"]:
        import slurm_cluster
        if slurm_cluster.missing():
            print(f"The one-node Slurm cluster cannot be started here: {slurm_cluster.missing()}; skipped")
            sys.exit(77)
    if sys.argv[1:] == ["ShardsOnACluster"] and cluster_missing():
        print(f"The cluster of network namespaces cannot be made here: {cluster_missing()}; skipped")
        sys.exit(77)
    # Verbose: every skipped case is named with its reason.
    unittest.main(verbosity=2)
