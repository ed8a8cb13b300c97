// The demo company: a small payroll built at a path, and a scripted series
// of rows played through the check-and-store unit, one for every outcome
// the module can give.
#pragma once

#include <cstddef>
#include <string>

#include "app/rows.h"

namespace axe::app {

// Where `axe demo` builds when no path is given.
extern const char* kDefaultDemoPath;

// One row of the script as it was decided.
struct DemoStep {
    int n = 0, total = 0;
    std::string title;                  // UTF-8
    std::string employee, employeeName;  // UTF-8
    std::string auxilio, auxilioName;    // UTF-8
    Outcome outcome;
    bool approved = false;  // approved after it was stored
};

struct DemoSummary {
    bool replaced = false;  // an earlier demo stood at the path
    int year = 0;           // the demo's current year
    size_t proposed = 0;    // rows of the script
    int stored = 0, cutDown = 0, rejected = 0;
};

// What the build tells as it goes.
class DemoSink {
public:
    virtual ~DemoSink() = default;
    // The company is in place, with `historyRows` approved rows of last year.
    virtual void seeded(int year, size_t historyRows) = 0;
    // A row of the script was decided (also the one that did not go as
    // the script expects, before the build fails).
    virtual void step(const DemoStep& step) = 0;
};

// Builds the demo payroll at the path (a SQLite file or a PostgreSQL URI)
// and plays the script on it. Only an earlier demo there is ever replaced:
// anything else is refused (BadInput, "demo-site"). A file is built beside
// the path and renamed over it at the end, so a failure leaves the earlier
// demo in place.
DemoSummary buildDemo(const std::string& path, DemoSink& sink);

}  // namespace axe::app
