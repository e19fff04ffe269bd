// How many threads the batch commands may use for file work beside the calling one: the
// export of objects creates and copies files on them, and a batch of new files is put in
// place on one (cAtomicBatch) while the next files are written. 0 does every step in the
// calling thread, one after the other, in a fixed order (the tests' fault walks count the
// calls in that order). The default is a few, fewer on a machine with few processors.
// While the write journal is on (a dry run, a report of what was written) there are none.
#pragma once

namespace quillon {

int IoThreads();
void SetIoThreads(int threads);

}  // namespace quillon
