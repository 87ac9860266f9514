/*
 * Prepares PPD text for the filter tests and runs tools for them, passing the program runs on to
 * qvtool.
 */
#include "filter_support/filter_run.h"

#include <regex>

#include "common/RunTool.h"

std::string PpdWith(const std::string& ppdPath, const std::string& toolfd, uint32_t driverFeature) {
  std::string ppd = ReadFileText(ppdPath);
  // The pattern takes in the whole quoted value, so any old folder is replaced; text without this
  // keyword passes through unchanged.
  ppd = std::regex_replace(ppd, std::regex("\\*Toolfd: \"[^\"]*\""), "*Toolfd: \"" + toolfd + "\"");
  ppd = std::regex_replace(ppd, std::regex("\\*DriverFeature: \"[^\"]*\""),
                           "*DriverFeature: \"" + std::to_string(driverFeature) + "\"");
  return ppd;
}

int RunTool(const std::vector<std::string>& argv, std::string* output) {
  // The limit passed is 120.
  qvtool::ToolResult r = qvtool::runTool(argv, 120);
  if (output) *output = r.out + r.err;
  return r.status;
}
