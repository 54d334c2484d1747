// The translation unit that the precompiled headers of the libraries and of the test programs
// are made from (src/CMakeLists.txt, tests/CMakeLists.txt); it holds nothing of its own.
