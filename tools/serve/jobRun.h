// Running a web console job: on the library's thread only, through the console's library object.
#pragma once

#include "../console.h"
#include "jobs.h"

namespace web {

// Runs the job to its end, or to the migration it started (job.follow), which the hub follows.
void execute(con::Console& c, Job& job, con::SimControl sim);
// Records in the history how a replacement's rebuild ended, as the console's replace records it.
void recordReplacement(const Job& job);

}  // namespace web
