#pragma once
// What an update run tells its front end beyond the transfers' events (transfer/RunEvents.h):
// a launcher the folder holds that differs from the one offered, and the run's end.
#include "engine/RunOutcome.h"
#include "transfer/RunEvents.h"

#include <string>

class UpdaterEvents : public RunEvents {
public:
    // SelfUpdateMode::Report only: the list's "self" path, whose copy in the folder is missing
    // or differs from the offered one. The run goes on.
    virtual void newLauncher(const std::string& path) = 0;
    // The run's last event, on its thread, once everything it wrote is in place; wait() then
    // returns at once with the same outcome.
    virtual void ended(const RunOutcome& outcome) = 0;
};
