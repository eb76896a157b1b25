// The source of the precompiled-header targets (cmake/StrovaneTarget.cmake); it holds nothing of its own.
