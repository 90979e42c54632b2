// The tests, fuzz targets and benchmarks name every layer's operations as the
// layer itself does, and reach the layers' test seams.
#pragma once
#include "console/testing.h"
#include "files/testing.h"
#include "frame/testing.h"
#include "platform/testing.h"

namespace tallygen {
namespace app {}
namespace console {}
namespace core {}
namespace console::number {}
namespace files {}
namespace frame {}
namespace platform {}
using namespace app;
using namespace console;
using namespace core;
using namespace console::number;
using namespace files;
using namespace frame;
}  // namespace tallygen
