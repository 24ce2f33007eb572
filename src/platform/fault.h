// The test builds' fault switch: it makes the Nth call of a chosen kind fail,
// so that tests reach the failure paths a healthy store, disk and file never
// take. Only a build with CMTJOIN_FAULTS has it; elsewhere every test below is
// a constant false that the compiler removes.
#pragma once

enum class FaultKind { Exec, Step, Prepare, Bind, Reset, Clear, Write, Read, Iconv, Sync, Rename, Count };

#ifdef CMTJOIN_FAULTS
// True when this call of `kind` is one the switch names. The switch is read
// once from CMTJOIN_FAULT ("step:3", "write:1,read:2": kind and call number,
// counted from 1 since the last arming) unless fncFaultArm set it.
bool fncFault(FaultKind kind);

// Sets the switch to `plan` (the form of CMTJOIN_FAULT; "" for none) and
// starts every count again, for tests that run in the same process.
void fncFaultArm(const char* plan);

// True when the switch names a call to fail. Work that would run side by
// side then runs in the order one thread gives it, so that the Nth call of
// a kind is the same call in every run.
bool fncFaultPlanned();
#else
constexpr bool fncFault(FaultKind) { return false; }
constexpr bool fncFaultPlanned() { return false; }
#endif
