// The program's version, set by the build (QV_VERSION_TEXT, the project's
// version). This file defines nothing else: a program that compiles it with
// a version of its own keeps the library's copy out of its link.
#include "app/base/app_context.h"

#ifndef QV_VERSION_TEXT
#error "QV_VERSION_TEXT must be defined"
#endif

namespace qv::app {

const std::string_view kVersionText = QV_VERSION_TEXT;

}  // namespace qv::app
