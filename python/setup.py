"""pip install --no-build-isolation ./python: the module compiled from the
project's sources with the command line's floating-point flags (no
contraction into FMA, no fast-math), so its results are the same doubles.
Needs a C++20 compiler and Debian's pybind11-dev, libeigen3-dev and
nlohmann-json3-dev (scripts/setup installs them)."""
import glob
import os

from setuptools import Extension, setup

here = os.path.dirname(os.path.abspath(__file__))
root = os.path.dirname(here)
folders = ["random", "normal", "mcmc", "app/input", "app/estimation", "app/output", "app/run"]
sources = [os.path.relpath(p, here) for f in folders for p in sorted(glob.glob(os.path.join(root, f, "*.cpp")))]
sources.append("src/module.cpp")
try:
    import pybind11

    pybind_include = [pybind11.get_include()]
except ImportError:
    pybind_include = []  # Debian's pybind11-dev puts the headers in /usr/include

setup(
    name="polychoric",
    version="0.1.0",
    description="Bayesian polychoric correlations for every pair of ordinal variables",
    packages=["polychoric"],
    package_data={"polychoric": ["__init__.pyi", "py.typed"]},
    ext_modules=[
        Extension(
            "polychoric._polychoric",
            sources=sources,
            include_dirs=[os.path.join(root, f) for f in ["random", "normal", "mcmc", "quadrature", "app"]] + ["/usr/include/eigen3"] + pybind_include,
            language="c++",
            extra_compile_args=["-std=c++20", "-O2", "-ffp-contract=off", "-fno-fast-math", "-fvisibility=hidden"],
        )
    ],
    python_requires=">=3.9",
)
