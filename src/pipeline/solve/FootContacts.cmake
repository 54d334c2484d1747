# Sources of the offline foot contact detection in the solving library; the folder's
# CMakeLists.txt adds them to quorvel_pipeline_solve with these dependencies.
set(QUORVEL_SOLVE_FOOT_CONTACT_SOURCES ${CMAKE_CURRENT_LIST_DIR}/FootContacts.cpp)
set(QUORVEL_SOLVE_FOOT_CONTACT_PUBLIC_DEPS quorvel_pipeline_records)
