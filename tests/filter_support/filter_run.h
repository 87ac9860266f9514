// Test helpers for the printer filter: the tools' program runs (tools/common)
// and what only the tests need.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/ProgramRun.h"

// The text of a PPD with its monitor folder and feature word replaced.
std::string PpdWith(const std::string& ppdPath, const std::string& toolfd, uint32_t driverFeature);

// Runs a tool with arguments (no shell); its exit status, -1 when it failed to
// run; *output gets its standard output and error.
int RunTool(const std::vector<std::string>& argv, std::string* output = nullptr);
