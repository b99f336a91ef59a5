/*
 * Runs the job for a single zip entry and puts its outcome, whichever branch was taken, into the
 * shared result.
 */
#include "gui/jobs/jobs.h"
#include "zipuzak/zip.h"

namespace kvd::jobs {

void run_zip_entry_job(DownloadJob job) {
  // Stands as the outcome when the job carries no entry.
  Status outcome = fail_key("err.zip_bad", {"kayit"});
  if (job.zip_entry) {
    const store::Entry& e = *job.zip_entry;
    zip::Entry entry{e.name, e.method, e.flags, e.crc, e.comp_size, e.size, e.offset};
    outcome = zip::fetch_zip_entry(job.url, job.options, entry, job.dest, *job.shares.progress);
  }
  job.shares.result->put(job_result_of(outcome));
}

}  // namespace kvd::jobs
