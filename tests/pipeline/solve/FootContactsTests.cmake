# Tests of the offline foot contact detection; the folder's CMakeLists.txt adds them to
# pipeline_solve_tests.
set(QUORVEL_SOLVE_FOOT_CONTACT_TESTS ${CMAKE_CURRENT_LIST_DIR}/FootContactsTest.cpp)
