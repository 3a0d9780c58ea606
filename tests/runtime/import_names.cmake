# runtime/import_names.cpp is generated from tools/import_names.txt; this fails when the two have drifted apart.
add_test(NAME import_names_generated COMMAND ${Python3_EXECUTABLE} tools/gen_import_names.py --check WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
