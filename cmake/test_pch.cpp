// The source that the shared precompiled GoogleTest header is built with; see Tavrin.cmake.
