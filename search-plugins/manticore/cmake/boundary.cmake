# The boundary layer and the shared library that exports the six C functions.
msp_layer(boundary DEPS msp_operations msp_transport msp_json)
