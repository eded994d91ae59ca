#!/usr/bin/env python3
"""The Debian package: made by CPack from the build tree, checked with lintian, installed
with dpkg, both installed tools run on a small corpus, removed again leaving nothing.

    python3 tests/package/test_package.py BUILD_DIR VERSION

Installing needs root and a machine where no quorvick package is installed yet; the
cases that need what is missing are skipped with the reason.
"""
import fcntl
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

BUILD = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else "build"
VERSION = sys.argv[2] if len(sys.argv) > 2 else ""
DOCS = "/usr/share/doc/quorvick"
# Other installs on this machine wait for each other on this lock.
INSTALL_LOCK = "/tmp/apt.lock"


def run(*command, **options):
    return subprocess.run(list(command), stdin=subprocess.DEVNULL, capture_output=True, text=True, **options)


def corpus(folder):
    """A few texts and their list, the list's path."""
    texts = {
        "a.txt": "The quick brown Fox jumps over the lazy dog.\n",
        "b.txt": "Pack my box with five dozen liquor jugs; THE end\r\n",
        "c.txt": "sphinx of black quartz judge my vow " * 50 + "\n",
    }
    for name, text in texts.items():
        with open(os.path.join(folder, name), "w") as f:
            f.write(text)
    with open(os.path.join(folder, "list.lst"), "w") as f:
        f.write("".join(os.path.join(folder, name) + "\n" for name in texts))
    return os.path.join(folder, "list.lst")


class DebianPackage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.mkdtemp(prefix="quorvick-package.")
        cls.addClassCleanup(shutil.rmtree, cls.scratch, ignore_errors=True)
        missing = [tool for tool in ("cpack", "dpkg-deb", "dpkg-shlibdeps", "file") if not shutil.which(tool)]
        cls.deb = None
        if missing:
            cls.why = f"cannot make the package without {', '.join(missing)} (Debian: cmake, dpkg-dev, file)"
            return
        made = run("cpack", "--config", os.path.join(BUILD, "CPackConfig.cmake"), "-B", cls.scratch)
        cls.made = made
        name = os.path.join(cls.scratch, f"quorvick_{VERSION}_amd64.deb")
        cls.deb = name if made.returncode == 0 and os.path.isfile(name) else None
        cls.why = None

    def setUp(self):
        if self.why:
            self.skipTest(self.why)
        self.assertIsNotNone(self.deb, f"no quorvick_{VERSION}_amd64.deb: {self.made.stdout}{self.made.stderr}")

    def unpacked(self, *tar_arguments):
        """What tar says of the package's files, given these arguments."""
        packed = subprocess.run(["dpkg-deb", "--fsys-tarfile", self.deb], capture_output=True, check=True).stdout
        return subprocess.run(["tar", *tar_arguments], input=packed, capture_output=True, check=True).stdout

    def files(self):
        return sorted(line.decode().removeprefix(".") for line in self.unpacked("-t").splitlines())

    def field(self, name):
        return run("dpkg-deb", "--field", self.deb, name).stdout.strip()

    def test_the_package_holds_both_tools_their_pages_and_the_documentation(self):
        files = self.files()
        documents = ["README.md", "changelog.gz", "copyright"] + sorted(
            name for name in os.listdir(os.path.join(os.path.dirname(__file__), "..", "..", "docs"))
            if name.endswith(".md"))
        for path in (["/usr/bin/Quorvick", "/usr/bin/quorvick-shards", "/usr/share/man/man1/Quorvick.1.gz",
                      "/usr/share/man/man1/quorvick-shards.1.gz"] + [f"{DOCS}/{name}" for name in documents]):
            self.assertIn(path, files)
        self.assertEqual(self.field("Package"), "quorvick")
        self.assertEqual(self.field("Version"), VERSION)
        depends = [part.strip() for part in self.field("Depends").split(",")]
        self.assertIn("python3", depends)
        # The libraries the program links, found by dpkg-shlibdeps.
        self.assertTrue(any(part.startswith("libc6") for part in depends), depends)
        self.assertTrue(any(part.startswith("libzstd") for part in depends), depends)
        self.assertEqual(self.field("Recommends"), "parallel, openssh-client")
        # Every page a man page points to is in the package.
        for page in ("Quorvick.1.gz", "quorvick-shards.1.gz"):
            text = subprocess.run(["gzip", "-dc"], input=self.unpacked("-xO", f"./usr/share/man/man1/{page}"),
                                  capture_output=True, check=True).stdout.decode()
            self.assertNotIn("docs/", text.replace(DOCS, ""), page)
            for named in re.findall(re.escape(DOCS) + r"/([\w.-]+\.md)", text):
                self.assertIn(f"{DOCS}/{named}", files, page)
            self.assertRegex(text, re.escape(DOCS) + r"/\w", page)
            # The page as man renders it: no warning (a line that starts with a dot is taken
            # for a macro and its text is lost).
            if shutil.which("groff"):
                rendered = subprocess.run(["groff", "-man", "-Tutf8", "-ww", "-z"], input=text.encode(),
                                          capture_output=True)
                self.assertEqual(rendered.stderr.decode(errors="replace"), "", page)

    def test_lintian_finds_no_error(self):
        if not shutil.which("lintian"):
            self.skipTest("lintian is not installed (Debian package 'lintian')")
        checked = run("lintian", "--fail-on", "error", self.deb)
        self.assertEqual(checked.returncode, 0, checked.stdout + checked.stderr)
        self.assertNotRegex(checked.stdout, r"(?m)^E: ")

    def test_installed_tools_run_and_removing_the_package_leaves_nothing(self):
        if os.geteuid() != 0:
            self.skipTest("installing a package with dpkg needs root")
        if not shutil.which("dpkg"):
            self.skipTest("no dpkg here")
        with open(INSTALL_LOCK, "a") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX)
            state = run("dpkg-query", "-W", "-f=${db:Status-Abbrev}", "quorvick").stdout.strip()
            if state not in ("", "un"):
                self.skipTest(f"a quorvick package is installed here already (dpkg state '{state}'): left alone")
            files = [path for path in self.files() if not path.endswith("/")]
            installed = run("dpkg", "-i", self.deb)
            try:
                self.assertEqual(installed.returncode, 0, installed.stdout + installed.stderr)
                self.check_installed_tools()
            finally:
                removed = run("dpkg", "-r", "quorvick")
            self.assertEqual(removed.returncode, 0, removed.stdout + removed.stderr)
            self.assertIn(run("dpkg-query", "-W", "-f=${db:Status-Abbrev}", "quorvick").stdout.strip(), ("", "un"))
            self.assertEqual([path for path in files if os.path.lexists(path)], [])
            self.assertFalse(os.path.lexists(DOCS))

    def check_installed_tools(self):
        folder = tempfile.mkdtemp(prefix="corpus.", dir=self.scratch)
        listed = corpus(folder)
        built = run(os.path.join(BUILD, "Quorvick"), listed, "built.wrd", cwd=folder)
        self.assertEqual(built.returncode, 0, built.stdout)
        with open(os.path.join(folder, "built.wrd"), "rb") as f:
            expected = f.read()
        self.assertIn(b"quartz\r\n", expected)
        # Each tool by the name the PATH gives it, from an environment with only the system's PATH.
        env = {"PATH": "/usr/bin:/bin", "HOME": folder, "LC_ALL": "C"}
        one = run("Quorvick", listed, "one.wrd", cwd=folder, env=env)
        self.assertEqual(one.returncode, 0, one.stdout)
        self.assertTrue(one.stdout.rstrip().endswith("Quorvick: Done."), one.stdout)
        with open(os.path.join(folder, "one.wrd"), "rb") as f:
            self.assertEqual(f.read(), expected)
        version = run("quorvick-shards", "--version", cwd=folder, env=env)
        self.assertEqual(version.returncode, 0, version.stderr)
        self.assertEqual(version.stdout, f"quorvick-shards {VERSION}\nQuorvick /usr/bin/Quorvick: revision 12++\n")
        if shutil.which("parallel", path=env["PATH"]):
            sharded = run("quorvick-shards", "-n", "2", listed, "sharded.wrd", cwd=folder, env=env)
            self.assertEqual(sharded.returncode, 0, sharded.stdout + sharded.stderr)
            with open(os.path.join(folder, "sharded.wrd"), "rb") as f:
                self.assertEqual(f.read(), expected)
        else:
            print("GNU parallel is not installed (Debian package 'parallel'): the installed quorvick-shards "
                  "ran only --version", file=sys.stderr)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
