#pragma once

namespace vornix::fwtool {

// vornix-fwtool forget-catalogue-time [--url URL | --all]
int forgetCatalogueTimeCommand(int argc, char** argv);

} // namespace vornix::fwtool
