# The translated-module tests translate the kernels program at test time.
add_dependencies(test_modules guest_codegen_kernels guest_interp_kernels)
