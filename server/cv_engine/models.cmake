# Reading a model's declared input (name, shape) needs the ONNX protobuf
# messages; OpenCV's dnn module has no getter for them.
find_package(ONNX CONFIG REQUIRED)
target_link_libraries(korvane_core PUBLIC onnx_proto)

# The resampler's row loops only vectorise at -O3 (three times faster).
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/resample.cpp PROPERTIES COMPILE_OPTIONS -O3)
