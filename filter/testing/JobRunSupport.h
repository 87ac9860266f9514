// Runs of the filter program for the job-control tests: the stand-in monitor
// with a scenario, a PPD with extra settings, generated raster pages.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "filter_support/filter_run.h"
#include "qvgdi_stream.h"
#include "../qvtypes.h"

// Call Configure before running a spec: Spec only passes the paths of the scenario and the PPD,
// which Configure writes into the fixture's folder.
class JobRun : public ::testing::Test {
 protected:
  void Configure(const std::string& scenario, DWORD driverFeature, const std::string& ppdExtra = "") {
    WriteFileText(dir_.File("scenario"), scenario);
    WriteFileText(dir_.File("q.ppd"), PpdWith(QV_FILTER_PPD, QV_VELMON_DIR, driverFeature) + ppdExtra);
  }
  RunSpec Spec(const std::vector<std::string>& rasterArgs, const std::string& title = "report",
               const std::string& options = "") {
    std::vector<std::string> args = {QV_RASTERGEN_PROGRAM, dir_.File("job.ras")};
    args.insert(args.end(), rasterArgs.begin(), rasterArgs.end());
    // The raster file is generated during this call and has one fixed name, so a second Spec in
    // the same test replaces the first one's pages.
    EXPECT_EQ(RunTool(args), 0);
    RunSpec spec;
    spec.program = QV_FILTER_PROGRAM;
    // The order is that of a CUPS filter: program name, job id, user, title, copies, options,
    // file.
    spec.argv = {"q", "42", "alice", title, "1", options, dir_.File("job.ras")};
    spec.env = {"PPD=" + dir_.File("q.ppd"), "TMPDIR=" + dir_.path(), "HOME=" + dir_.path(),
                "CUPS_SERVER=" + dir_.File("no-cupsd.sock"), "VELMON_SCENARIO=" + dir_.File("scenario"),
                "VELMON_CALL_LOG=" + dir_.File("calls")};
    spec.timeoutSeconds = 30;
    return spec;
  }
  // A parse error marks the test as failed but does not stop it; the caller still gets the job
  // object.
  QvgdiJob Parse(const RunResult& r) {
    QvgdiJob job;
    std::string error;
    EXPECT_TRUE(ParseQvgdiStream(r.out, &job, &error)) << error;
    return job;
  }
  static size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    // The search resumes after the whole match, so matches don't overlap: "aa" is found twice in
    // "aaaa". The text searched for must not be empty, or the position would never advance.
    for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size()) ++n;
    return n;
  }

  TempDir dir_;
};
