"""The install step and the Debian package: what lands where, that the desktop files
validate, and that the installed program starts."""

import configparser
import os
import re
import shutil
import subprocess
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree

from harness import APP_ID, Viewer, Xvfb, clean_env, run_binary

BUILD = os.environ["MORVELLA_BUILD_DIR"]
FILES = [
    "bin/morvella",
    f"share/applications/{APP_ID}.desktop",
    f"share/icons/hicolor/scalable/apps/{APP_ID}.svg",
    f"share/metainfo/{APP_ID}.metainfo.xml",
    "share/doc/morvella/copyright",
    "share/doc/morvella/changelog.gz",
    "share/man/man1/morvella.1.gz",
]
# Lintian tags the package may carry, with why; any other error, warning or pedantic
# note fails. None for a release build.
ALLOWED_TAGS = {}
with open(os.path.join(BUILD, "CMakeCache.txt")) as cache:
    if "MORVELLA_SANITIZE:BOOL=ON" in cache.read():
        # The sanitisers check buffers themselves, and their build leaves fortify off.
        ALLOWED_TAGS["hardening-no-fortify-functions"] = "sanitizer build"


def run(*command, **kwargs):
    return subprocess.run(command, capture_output=True, text=True, **kwargs)


class Install(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.stage = tempfile.mkdtemp(prefix="morvella-stage-")
        for prefix in ("/usr", "/opt/morvella"):
            result = run("cmake", "--install", BUILD, "--prefix", prefix,
                         env=dict(os.environ, DESTDIR=cls.stage))
            assert result.returncode == 0, result.stderr

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.stage)

    def path(self, relative, prefix="usr"):
        return os.path.join(self.stage, prefix, relative)

    def test_files_land_under_any_prefix(self):
        for prefix in ("usr", "opt/morvella"):
            for relative in FILES:
                with self.subTest(prefix=prefix, file=relative):
                    self.assertTrue(os.path.isfile(self.path(relative, prefix)))
        self.assertTrue(os.access(self.path("bin/morvella"), os.X_OK))

    def test_desktop_entry(self):
        desktop = self.path(FILES[1])
        result = run("desktop-file-validate", desktop)
        self.assertEqual((result.returncode, result.stdout), (0, ""), result.stderr)
        entry = configparser.ConfigParser(interpolation=None)
        entry.optionxform = str
        entry.read(desktop)
        section = entry["Desktop Entry"]
        self.assertEqual(section["Name"], "Object viewer")
        self.assertEqual(section["Exec"], "morvella")
        self.assertEqual(section["Icon"], APP_ID)
        self.assertIn("3DGraphics", section["Categories"].split(";"))

    def test_metainfo(self):
        metainfo = self.path(FILES[3])
        result = run("appstreamcli", "validate", "--no-net", "--pedantic", metainfo)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        root = ElementTree.parse(metainfo).getroot()
        self.assertEqual(root.findtext("id"), APP_ID)
        self.assertEqual(root.findtext("launchable"), f"{APP_ID}.desktop")
        self.assertEqual(root.findtext("project_license"), "MIT")
        self.assertTrue(root.find("description").findall("p"))
        self.assertTrue(root.find("screenshots/screenshot/image").text.endswith(".png"))
        with open(os.path.join(BUILD, "CMakeCache.txt")) as cache:
            version = next(line.split("=", 1)[1].strip() for line in cache
                           if line.startswith("CMAKE_PROJECT_VERSION:"))
        self.assertEqual(root.find("releases/release").get("version"), version)
        with open(os.path.join(os.path.dirname(__file__), "..", "LICENSE")) as licence:
            self.assertTrue(licence.readline().startswith("MIT License"))

    def manual_page(self, width=80):
        """The installed manual page as man shows it, without the overstrikes of bold, and
        what man said on stderr."""
        result = run("man", "--warnings", "-l", self.path("share/man/man1/morvella.1.gz"),
                     env=dict(os.environ, MANWIDTH=str(width)))
        self.assertEqual(result.returncode, 0, result.stderr)
        return re.sub(".\b", "", result.stdout), result.stderr

    def test_manual_page_renders_without_warnings(self):
        text, warnings = self.manual_page()
        self.assertEqual(warnings, "")
        self.assertIn("morvella - small OpenGL viewer", text)
        for needed in ("--help", "--version", "-platform", "-display", "QT_QPA_PLATFORM",
                       "QT_SCALE_FACTOR", "Ctrl+Q", "F11", "EXIT STATUS"):
            self.assertIn(needed, text)

    def test_help_manual_page_and_readme_agree(self):
        _, help_text, _ = run_binary("--help", env=clean_env())
        # Wide enough that no option is hyphenated across lines.
        manual, _ = self.manual_page(width=200)
        with open(os.path.join(os.path.dirname(__file__), "..", "README.md")) as readme:
            readme_text = readme.read()
        options = [name for pair in re.findall(r"(?m)^  (?:(-\w), )?(--?[a-z]+)", help_text)
                   for name in pair if name]
        self.assertIn("--version", options)
        self.assertIn("-qwindowgeometry", options)
        for option in options:
            alone = re.compile(r"(?<![\w-])" + re.escape(option) + r"(?![\w-])")
            for name, text in (("manual page", manual), ("README", readme_text)):
                with self.subTest(option=option, missing_in=name):
                    self.assertRegex(text, alone)
        statuses = re.findall(r"(?m)^  (\d+)  ", help_text.split("Exit status:")[1])
        section = manual.split("EXIT STATUS")[1].split("\nBUGS")[0]
        self.assertEqual(re.findall(r"(?m)^ +(\d+) ", section), statuses)
        self.assertEqual(statuses, ["0", "1"])

    def test_icon_is_scalable_svg(self):
        root = ElementTree.parse(self.path(FILES[2])).getroot()
        self.assertEqual(root.tag, "{http://www.w3.org/2000/svg}svg")
        self.assertTrue(root.get("viewBox"))

    def test_installed_binary_starts(self):
        with Xvfb() as server:
            viewer = Viewer(server, binary=self.path("bin/morvella"))
            try:
                viewer.start()
                viewer.close()
                self.assertEqual(viewer.wait(), 0, viewer.stderr_text())
            finally:
                viewer.stop()


class DebianPackage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.out = tempfile.mkdtemp(prefix="morvella-package-")
        result = run("cpack", "-G", "DEB", "-B", cls.out, cwd=BUILD)
        assert result.returncode == 0, result.stdout + result.stderr
        packages = [f for f in os.listdir(cls.out) if f.endswith(".deb")]
        assert len(packages) == 1, packages
        cls.package = os.path.join(cls.out, packages[0])

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.out)

    def test_package_holds_the_files_and_declares_dependencies(self):
        listing = run("dpkg-deb", "-c", self.package).stdout
        paths = {line.split()[-1].lstrip(".") for line in listing.splitlines()}
        for relative in FILES:
            self.assertIn("/usr/" + relative, paths)
        depends = run("dpkg-deb", "-f", self.package, "Depends").stdout
        for dependency in ("libqt6gui6", "libqt6widgets6", "libqt6opengl6", "libgl1-mesa-dri"):
            self.assertIn(dependency, depends)
        # A build with libspnav, for 3D mice, depends on it and suggests its daemon.
        linked = run("ldd", os.path.join(BUILD, "morvella")).stdout
        suggests = run("dpkg-deb", "-f", self.package, "Suggests").stdout
        self.assertEqual("libspnav" in depends, "libspnav" in linked, depends)
        self.assertEqual("spacenavd" in suggests, "libspnav" in linked, suggests)
        # apt resolves it against this system's packages without installing it.
        simulated = run("apt-get", "install", "--simulate", "--no-download", self.package)
        self.assertEqual(simulated.returncode, 0, simulated.stdout + simulated.stderr)
        self.assertIn("Inst morvella", simulated.stdout)

    def test_binary_is_stripped(self):
        with tempfile.TemporaryDirectory() as unpacked:
            self.assertEqual(run("dpkg-deb", "-x", self.package, unpacked).returncode, 0)
            kind = run("file", "-b", os.path.join(unpacked, "usr/bin/morvella")).stdout
        self.assertIn("ELF", kind)
        self.assertIn(", stripped", kind)

    def test_lintian_accepts_it(self):
        result = run("lintian", "--pedantic", "--display-info", "--tag-display-limit", "0",
                     self.package)
        tags = [line for line in result.stdout.splitlines()
                if line[:2] in ("E:", "W:", "I:", "P:", "X:")]
        unexpected = [line for line in tags if line.split()[2] not in ALLOWED_TAGS]
        self.assertEqual(unexpected, [], result.stdout + result.stderr)


if __name__ == "__main__":
    unittest.main()
