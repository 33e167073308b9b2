# Reading a model's declared input (name, shape) needs the ONNX protobuf
# messages; OpenCV's dnn module has no getter for them.
find_package(ONNX CONFIG REQUIRED)
target_link_libraries(korvane_core PUBLIC onnx_proto)
