"""The tests: unit/ and fuzz/ (C++), e2e/ under Wine, wine32/ the 32-bit route, release/ the release and
its check, setup/ the set-up. A test module imports the shared package, the room it tests and fixture
modules, never another test module."""
