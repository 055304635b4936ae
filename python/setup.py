"""Builds the module from the engine's sources with the command line's flags:
-O3, no contraction into FMA, no fast-math, so that its results are the same
doubles as the command line's.

    python3 -m build --no-isolation python/     # dist/: an sdist with the engine, and a wheel
    pip install --no-build-isolation ./python   # or from the sdist, anywhere

In a checkout the engine is the repository's folders beside this one; the
sdist carries a copy under engine/, written into the sdist's own tree when
it is made, so nothing is copied into the source folder. Needs a C++20
compiler and Debian's pybind11-dev, libeigen3-dev and nlohmann-json3-dev.
The sources compile in parallel (POLYCHORIC_BUILD_JOBS, default: the
processors), one progress line each, on the terminal even when pip hides
the build's output.
"""
import ctypes.util
import os
import shutil
import subprocess
import sys
import threading
from concurrent.futures import ThreadPoolExecutor

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext
from setuptools.command.egg_info import egg_info
from setuptools.command.sdist import sdist

here = os.path.dirname(os.path.abspath(__file__))


def repository_file(name):
    """A file of the repository's root, which the sdist carries beside this one."""
    for path in (os.path.join(here, name), os.path.join(os.path.dirname(here), name)):
        if os.path.isfile(path):
            return path
    sys.exit(f"polychoric: {name} is missing; build from the repository or from the sdist")


# The engine's folders, less the programs' own front ends (ENGINE's lines with a -).
with open(repository_file("ENGINE")) as listing:
    lines = [line.strip() for line in listing if line.strip() and not line.startswith("#")]
ENGINE = [line for line in lines if not line.startswith("-")]
FRONT_ENDS = {os.path.join(*line[1:].split("/")) for line in lines if line.startswith("-")}
FLAGS = ["-std=c++20", "-O3", "-g0", "-DNDEBUG", "-ffp-contract=off", "-fno-fast-math", "-fvisibility=hidden"]


def engine_root():
    """The folder holding random/, normal/, ...: the sdist's engine/ or the checkout's root."""
    vendored = os.path.join(here, "engine")
    if os.path.isdir(vendored):
        return vendored
    root = os.path.dirname(here)
    if not os.path.isfile(os.path.join(root, "mcmc", "MCMCPolyChoric.h")):
        sys.exit("polychoric: the engine's sources are missing (neither engine/ nor ../mcmc); "
                 "build from the repository or from the sdist")
    return root


def engine_files(root):
    """(relative folder, file names) of the engine below root, front ends and build files left out."""
    for top in ENGINE:
        for folder, dirs, files in os.walk(os.path.join(root, top)):
            rel = os.path.relpath(folder, root)
            dirs[:] = sorted(d for d in dirs if os.path.join(rel, d) not in FRONT_ENDS)
            yield rel, sorted(f for f in files if f.endswith((".cpp", ".h")))


def eigen_includes():
    """Eigen's include folder: pkg-config's, else the first of the usual folders that has it."""
    try:
        flags = subprocess.run(["pkg-config", "--cflags-only-I", "eigen3"], capture_output=True, text=True,
                               check=True).stdout.split()
        return [f[2:] for f in flags if f.startswith("-I")]
    except (OSError, subprocess.CalledProcessError):
        pass
    for folder in ["/usr/include/eigen3", "/usr/local/include/eigen3", "/opt/homebrew/include/eigen3"]:
        if os.path.isfile(os.path.join(folder, "Eigen", "Dense")):
            return [folder]
    return []  # on the default include path, or the compiler says it is missing


def extension():
    root = engine_root()
    sources, includes = [], []
    for rel, files in engine_files(root):
        sources += [os.path.relpath(os.path.join(root, rel, f), here) for f in files if f.endswith(".cpp")]
        includes.append(os.path.join(root, rel))  # app/ too: its wings' headers are included as "run/Columns.h"
    try:
        import pybind11

        includes.append(pybind11.get_include())
    except ImportError:
        pass  # Debian's pybind11-dev puts its headers in /usr/include
    # SPSS, Stata and SAS files through ReadStat where it is installed (the
    # module itself reads no files; without it the engine says so if asked).
    readstat = ctypes.util.find_library("readstat") is not None and any(
        os.path.exists(os.path.join(d, "readstat.h")) for d in ["/usr/include", "/usr/local/include", "/opt/homebrew/include"])
    # Workbooks (.xlsx, .ods) through libzip and expat where both are installed.
    workbooks = all(ctypes.util.find_library(lib) is not None for lib in ("zip", "expat")) and all(
        any(os.path.exists(os.path.join(d, h)) for d in ["/usr/include", "/usr/local/include", "/opt/homebrew/include"])
        for h in ("zip.h", "expat.h"))
    return Extension(
        "polychoric._polychoric",
        sources=["src/module.cpp"] + sources,
        include_dirs=includes + eigen_includes(),
        libraries=(["readstat"] if readstat else []) + (["zip", "expat"] if workbooks else []),
        define_macros=([] if readstat else [("POLYCHORIC_WITHOUT_READSTAT", "1")]) +
        ([] if workbooks else [("POLYCHORIC_WITHOUT_WORKBOOKS", "1")]),
        language="c++",
        extra_compile_args=FLAGS,
    )


def version():
    with open(repository_file("VERSION")) as f:
        return f.read().strip()


class SdistWithEngine(sdist):
    """Copies the engine (with VERSION and ENGINE) into the sdist's tree, never into this folder."""

    def make_release_tree(self, base_dir, files):
        super().make_release_tree(base_dir, files)
        root = engine_root()
        for name in ("VERSION", "ENGINE"):
            shutil.copy2(repository_file(name), os.path.join(base_dir, name))
        for rel, names in engine_files(root):
            os.makedirs(os.path.join(base_dir, "engine", rel), exist_ok=True)
            for f in names:
                shutil.copy2(os.path.join(root, rel, f), os.path.join(base_dir, "engine", rel, f))


class EggInfo(egg_info):
    """The file list without the checkout's engine (../random/...): the sdist has it as engine/."""

    def find_sources(self):
        super().find_sources()
        self.filelist.files = [f for f in self.filelist.files if not f.startswith("..")]
        with open(os.path.join(self.egg_info, "SOURCES.txt"), "w") as listing:
            listing.write("".join(f + "\n" for f in self.filelist.files))


class ParallelBuild(build_ext):
    """Compiles an extension's sources at once on several threads, a line for each."""

    def build_extensions(self):
        compiler = self.compiler
        jobs = int(os.environ.get("POLYCHORIC_BUILD_JOBS", "0")) or self.parallel or os.cpu_count() or 1
        show = progress_writer()
        serial = compiler.compile

        def compile(sources, *args, **kwargs):
            lock, done = threading.Lock(), [0]

            def one(source):
                objects = serial([source], *args, **kwargs)
                with lock:
                    done[0] += 1
                    show(f"polychoric: compiled {done[0]}/{len(sources)} {os.path.relpath(source, here)}")
                return objects

            show(f"polychoric: compiling {len(sources)} sources on {jobs} threads (-O3, strict floating point)")
            with ThreadPoolExecutor(max_workers=jobs) as pool:
                # In the sources' order; the first compiler error is raised.
                return [o for objects in pool.map(one, sources) for o in objects]

        compiler.compile = compile
        super().build_extensions()


def progress_writer():
    """Writes to stderr, and to the terminal as well when pip has taken stderr."""
    tty = None
    if not sys.stderr.isatty():
        try:
            tty = open("/dev/tty", "w")
        except OSError:
            tty = None

    def show(line):
        print(line, file=sys.stderr, flush=True)
        if tty is not None:
            print(line, file=tty, flush=True)

    return show


setup(
    name="polychoric",
    version=version(),
    description="Bayesian polychoric correlations for every pair of ordinal variables",
    packages=["polychoric"],
    package_data={"polychoric": ["__init__.pyi", "py.typed"]},
    ext_modules=[extension()],
    cmdclass={"egg_info": EggInfo, "sdist": SdistWithEngine, "build_ext": ParallelBuild},
    python_requires=">=3.9",
    install_requires=["numpy"],
)
