# Read by ctest, once, before it runs any test of the tree: what every test
# and every program a test starts runs with, whatever ctest was started with.

# No Python bytecode: a test that imports a module of the source tree would
# leave a __pycache__ folder there, for an install to pick up.
set(ENV{PYTHONDONTWRITEBYTECODE} 1)
