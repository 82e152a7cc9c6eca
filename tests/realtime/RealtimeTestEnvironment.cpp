// Processors write the shared settings file and the log: keep them out of the user's folder for the
// whole test program.
#include "tests/support/ConfigFolder.h"

namespace
{
const auto* const environment = ::testing::AddGlobalTestEnvironment(new kelvora::test::ConfigFolderEnvironment);
} // namespace
