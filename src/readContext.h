// ReadContext: the one view of the drivers that every read of a public call (and of an event
// worker's cycle) goes through. It holds, per thread, the answers of the driver requests sent, the
// inventory's probe and port scan, and the device records built from those answers.
//
// Lifetime: a Scope opens it (scopes nest; the outermost one counts). Everything in it is dropped
// by a write generation: any state-changing request of any thread (which also empties the
// response cache and signals the clear event), a port command, the release of the driver state. A
// change of the port map drops the records and the scan, which name devices by their index. With the response cache on, what a call left behind serves the next
// calls of the same thread while its oldest answer is younger than the cache's lifetime (1.5 s):
// it never shows the driver older than the cache would. Without the cache, every outermost scope
// starts empty and ends by dropping everything.
//
// Nothing is kept any more by a scope that a write generation passed while it was open: what it
// reads then may have been answered on either side of the change.
//
// While a FreshReads lives on the thread nothing is answered from the context (nor from the
// response cache): a poll for a change the driver is making always asks the driver. What it reads
// replaces what the context held.
#pragma once

#include <cstdint>

class ReadContext {
 public:
  class Scope {
   public:
    Scope();
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
  };

  class FreshReads {
   public:
    FreshReads();
    ~FreshReads();
    FreshReads(const FreshReads&) = delete;
    FreshReads& operator=(const FreshReads&) = delete;
  };

  // A watcher's cycle (an event worker's, or a public rescan a console's monitor starts its reading
  // with) sees the driver as it is now: what this thread's context holds goes, and from here on no
  // answer kept from before this moment (by any thread, in the response cache) answers this
  // thread. A change the driver made on its own passed no write through the library, so only the
  // age of an answer tells whether it may predate the change. Inside a scope.
  static void readAfresh();
  // Whether an answer the driver gave at stamp (ms) may answer this thread.
  static bool acceptsAnswerOf(uint32_t stamp);

  // True while this thread is inside a scope.
  static bool active();
  // True while a FreshReads lives on this thread.
  static bool freshReads();

  // A write generation: every thread's context is dropped at its next read. A state-changing
  // request notes one before it is sent and one after it was answered, so that a read that was on
  // its way meanwhile (its answer may show the driver before the change) is never kept.
  static void noteWrite();
  // The current write generation, for a reader to compare with once its answer is there.
  static uint32_t writeGeneration();
  // The port map changed: every thread's records and scan are dropped at its next read (its
  // answers stay, they answer the same requests).
  static void noteMapChange();
  // The port map's generation, for what names devices by their index.
  static uint32_t mapGeneration();

  // Answers of the call. answer fills the caller's buffers (input as it was sent, then the output
  // and the byte count) when this exact request (code, input, sizes, path) succeeded before.
  // keep remembers a successful answer; stamp is the clock (ms) at which the driver gave it.
  static bool answer(uint32_t code, void* inBuf, uint32_t inSize, void* outBuf, uint32_t outSize,
                     uint32_t* bytesReturned, const char* devicePath);
  static void keep(uint32_t code, const void* sentInput, uint32_t inSize, const void* outBuf, uint32_t outSize,
                   uint32_t bytesReturned, const char* devicePath, uint32_t stamp);

  // The inventory: a successful driver probe, and the device count of a successful scan.
  static bool probed();
  static void keepProbe();
  static bool scanned(uint32_t* deviceCount);
  static void keepScan(uint32_t deviceCount);

  // Built device records by device index, as opaque blocks of recordSize bytes (one size per
  // process). record returns the kept block or null; keepRecord copies one in.
  static constexpr uint32_t kRecordBytes = 1280;
  static const uint8_t* record(int32_t deviceIndex);
  static void keepRecord(int32_t deviceIndex, const void* block, uint32_t size);

  // Rows of the RAID driver's tables as their readers hand them out, by table and indexes; a row
  // is kept only when its read succeeded. row gives the size bytes kept, or null; they stay valid
  // until the context keeps something else.
  enum RowTable : uint32_t {
    DiskRows = 1, ArrayRows, ArrayMemberRows, VolumeRows, VolumeCfgRows,
    // The two reads a device record is built from, by device index (failures only).
    DriveInfos, IdentifyData,
    // What a call works out from the rows above and would otherwise work out again for every
    // object: the disk rows by serial, the volumes' summary for the disk records, the disks of
    // each array, the member rows at their volumes' positions (index0: the row count they rest
    // on), and the public device records built (index0: the handle, index1: the registry's
    // generation). They go with the rows they came from.
    DiskSerials, VolumeSummary, DiskArrays, MemberPositions, DeviceRecords, VolumeNames,
    // The inventory's devices by serial, alternative serial and address (index0: the device
    // count, index1: the port map's generation).
    DeviceKeys
  };
  static const uint8_t* row(RowTable table, uint32_t index0, uint32_t index1, uint32_t size);
  static void keepRow(RowTable table, uint32_t index0, uint32_t index1, const void* bytes, uint32_t size);
  // A row whose read failed is not asked for again by the same call (its reader fails it as
  // before): a walk over rows the driver cannot give would otherwise send one read per step. A
  // context that saw a failure ends with its call, so the next call asks again.
  static bool rowFailed(RowTable table, uint32_t index0, uint32_t index1);
  static void keepRowFailure(RowTable table, uint32_t index0, uint32_t index1);

  // The driver rows (disk, array, member, volume and configuration rows) that the contexts of the
  // process handed out so far, kept or freshly read: the count a cycle's work grows with.
  static uint32_t rowsHandedOut();

  // The member count of an array row about to be handed out: false when, with the members of the
  // other array rows of this context, the arrays would have more members in all than there can be
  // disk rows (no controller has that; the row's read fails then). Outside a context, true.
  static bool admitMembers(uint32_t arrayIndex, uint32_t members);

  // Frees what this thread's context holds and the context itself (a thread about to end).
  static void releaseThread();
  // Frees every context no call is using (the driver state is being released).
  static void releaseAll();
};
