#pragma once

// RunTransfers: builds the transfer list from the job's Files section and
// downloads or uploads every row with retries, re-dial and removal of
// sources, then writes Finished=1.

#include "job/job_load.h"

namespace job {

void RunTransfers(JobContext& ctx);

} // namespace job
