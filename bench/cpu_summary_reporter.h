#pragma once
// A console reporter that keeps each benchmark's CPU time (the median when repetitions are
// asked for, else its single run) and prints a summary after the table. Header-only.

#include <benchmark/benchmark.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

class CpuSummaryReporter : public benchmark::ConsoleReporter {
 public:
  // CPU milliseconds by benchmark name ("BM_Name/arg:1").
  using Summary = std::function<void(const std::map<std::string, double>& cpuMillis)>;
  explicit CpuSummaryReporter(Summary summary) : mSummary(std::move(summary)) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      const bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
      const std::string name = r.run_name.str();
      if (median || (r.run_type == Run::RT_Iteration && !mFromMedian.count(name)))
        mCpuMillis[name] = r.GetAdjustedCPUTime();
      if (median) mFromMedian.insert(name);
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    mSummary(mCpuMillis);
  }

 private:
  Summary mSummary;
  std::map<std::string, double> mCpuMillis;
  std::set<std::string> mFromMedian;
};
