// The console symbol name table: its shape, its libraries in order, and known NID strings looked up by name.
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/import_names.h"

namespace {

// Checks the symbol name table from several sides: the number and uniqueness of its rows, the form
// of each NID string, the grouping by library, and the result of looking up known strings. The
// expected values stand in the lists below, and each test only reads them and the table, so the
// tests do not depend on each other's order. lookup() is the shared path for the three tests that
// go by NID. A row added to or removed from the table has to be matched in the total and in its
// library's count, and a string listed as absent must leave that list once the table holds it.
struct pair_case {
    // The full key: eleven NID characters, '#' and the library name. The same eleven characters
    // under another library are a different key.
    const char* nid;
    // The expected console name in the two lists of present rows. In the list of absent strings it
    // only appears in the failure message and may be a plain description.
    const char* name;
};

// Linear search, first match, as the resolver does.
const char* lookup(std::string_view nid) {
    // Compares the whole string including the library, and case matters. "FJrT5LuUBAU#libkernel"
    // is found, for example, but with "#libScePosix" it is not, as no row belongs to that library.
    // Each row passed on the way must have a non-null NID, which the first test checks.
    for (size_t i = 0; i < import_name_count; ++i)
        if (nid == import_names[i].nid) return import_names[i].name;
    // Null means that no row has this NID, which is the result the test for absent strings
    // expects.
    return nullptr;
}

// The 64 characters stand in order of value, because the form test uses a character's index as its
// six-bit number: 'A' is 0, 'a' is 26, '0' is 52, '+' is 62 and '-' is 63. Reordering them would
// break that test even if the set stayed the same.
constexpr std::string_view nid_alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+-";

// NID strings that the resolver, the modules and the GPU layer compare or register, with their console names.
const pair_case quoted_pairs[] = {
    // The three data imports served as cells.
    {"f7uOxY9mM1U#libkernel", "__stack_chk_guard"},
    {"ZT4ODD2Ts9o#libSceLibcInternal", "Need_sceLibcInternal"},
    {"djxxOmW6-aw#libkernel", "__progname"},
    // Core symbols the resolver compares before any module.
    {"bzQExy189ZI#libc", "_init_env"},
    {"8G2LB+A3rzg#libc", "atexit"},
    {"tsvEmnenz48#libc", "__cxa_atexit"},
    {"uMei1W9uyNo#libc", "exit"},
    {"3GPpjQdAMTw#libc", "__cxa_guard_acquire"},
    {"9rAeANT2tyE#libc", "__cxa_guard_release"},
    {"Ou3iL1abvng#libkernel", "__stack_chk_fail"},
    {"8zTFvBIAIN8#libc", "memset"},
    {"Q3VBxCXhUHs#libc", "memcpy"},
    {"+P6FRGH4LfA#libc", "memmove"},
    {"DfivPArhucg#libc", "memcmp"},
    {"j4ViWNHEgww#libc", "strlen"},
    {"vNe1w4diLCs#libkernel", "__tls_get_addr"},
    {"959qrazPIrg#libkernel", "sceKernelGetProcParam"},
    {"p5EcQeEeJAE#libkernel", "_sceKernelRtldSetApplicationHeapAPI"},
    // Compared inline by the memory module.
    {"pO96TwzOm5E#libkernel", "sceKernelGetDirectMemorySize"},
    {"rTXw65xmLIA#libkernel", "sceKernelAllocateDirectMemory"},
    {"L-Q3LEjIbgA#libkernel", "sceKernelMapDirectMemory"},
    {"MBuItvba6z8#libkernel", "sceKernelReleaseDirectMemory"},
    {"cQke9UuBQOk#libkernel", "sceKernelMunmap"},
    // The thread module's list.
    {"aI+OeCz8xrQ#libkernel", "scePthreadSelf"},
    {"EotR8a3ASf4#libkernel", "pthread_self"},
    {"9BcDykPmo1I#libkernel", "__error"},
    {"nsYoNRywwNg#libkernel", "scePthreadAttrInit"},
    {"62KCwEMmzcM#libkernel", "scePthreadAttrDestroy"},
    {"x1X76arYMxU#libkernel", "scePthreadAttrGet"},
    {"8+s5BzZjxSg#libkernel", "scePthreadAttrGetaffinity"},
    {"UTXzJbWhhTE#libkernel", "scePthreadAttrSetstacksize"},
    {"-Wreprtu0Qs#libkernel", "scePthreadAttrSetdetachstate"},
    {"4+h9EzwKF4I#libkernel", "scePthreadAttrSetschedpolicy"},
    {"DzES9hQF4f4#libkernel", "scePthreadAttrSetschedparam"},
    {"3qxgM4ezETA#libkernel", "scePthreadAttrSetaffinity"},
    {"eXbUSpEaTsA#libkernel", "scePthreadAttrSetinheritsched"},
    {"-fA+7ZlGDQs#libkernel", "scePthreadAttrGetstacksize"},
    {"El+cQ20DynU#libkernel", "scePthreadAttrSetguardsize"},
    {"6UgtwV+0zb4#libkernel", "scePthreadCreate"},
    {"onNY9Byn-W8#libkernel", "scePthreadJoin"},
    {"4qGrR6eoP9Y#libkernel", "scePthreadDetach"},
    {"3kg7rT0NQIs#libkernel", "scePthreadExit"},
    {"T72hz6ffq08#libkernel", "scePthreadYield"},
    {"1tKyG7RlMJo#libkernel", "scePthreadGetprio"},
    {"W0Hpm2X0uPE#libkernel", "scePthreadSetprio"},
    {"bt3CTBKmGyI#libkernel", "scePthreadSetaffinity"},
    {"rcrVFJsQWRY#libkernel", "scePthreadGetaffinity"},
    {"GBUY7ywdULE#libkernel", "scePthreadRename"},
    {"3PtV6p3QNX4#libkernel", "scePthreadEqual"},
    {"wtkt-teR1so#libkernel", "pthread_attr_init"},
    {"zHchY8ft5pk#libkernel", "pthread_attr_destroy"},
    {"E+tyo3lp5Lw#libkernel", "pthread_attr_setdetachstate"},
    {"2Q0z6rnBrTE#libkernel", "pthread_attr_setstacksize"},
    {"euKRgm0Vn2M#libkernel", "pthread_attr_setschedparam"},
    {"OxhIB8LB-PQ#libkernel", "pthread_create"},
    {"Jmi+9w9u0E4#libkernel", "pthread_create_name_np"},
    {"h9CcP3J0oVM#libkernel", "pthread_join"},
    {"FJrT5LuUBAU#libkernel", "pthread_exit"},
    {"P41kTWUS3EI#libkernel", "scePthreadGetschedparam"},
    {"oIRFTjoILbg#libkernel", "scePthreadSetschedparam"},
    {"Xs9hdiD7sAA#libkernel", "pthread_setschedparam"},
    // Mutexes and condition variables.
    {"m5-2bsNfv7s#libkernel", "scePthreadCondattrInit"},
    {"waPcxYiR3WA#libkernel", "scePthreadCondattrDestroy"},
    {"0TyVk4MSLt0#libkernel", "pthread_cond_init"},
    {"RXXqi4CtF8w#libkernel", "pthread_cond_destroy"},
    {"Op8TBGY5KHg#libkernel", "pthread_cond_wait"},
    {"27bAgiJmOh0#libkernel", "pthread_cond_timedwait"},
    {"2MOy+rUfuhQ#libkernel", "pthread_cond_signal"},
    {"mkx2fVhNMsg#libkernel", "pthread_cond_broadcast"},
    {"2Tb92quprl0#libkernel", "scePthreadCondInit"},
    {"g+PZd2hiacg#libkernel", "scePthreadCondDestroy"},
    {"WKAXJ4XBPQ4#libkernel", "scePthreadCondWait"},
    {"BmMjYxmew1w#libkernel", "scePthreadCondTimedwait"},
    {"kDh-NfxgMtE#libkernel", "scePthreadCondSignal"},
    {"JGgj7Uvrl+A#libkernel", "scePthreadCondBroadcast"},
    {"IafI2PxcPnQ#libkernel", "scePthreadMutexTimedlock"},
    {"dQHWEsJtoE4#libkernel", "pthread_mutexattr_init"},
    {"mDmgMOGVUqg#libkernel", "pthread_mutexattr_settype"},
    {"HF7lK46xzjY#libkernel", "pthread_mutexattr_destroy"},
    {"ttHNfU+qDBU#libkernel", "pthread_mutex_init"},
    {"7H0iTOciTLo#libkernel", "pthread_mutex_lock"},
    {"K-jXhbt2gn4#libkernel", "pthread_mutex_trylock"},
    {"2Z+PpY6CaJg#libkernel", "pthread_mutex_unlock"},
    {"F8bUHwAG284#libkernel", "scePthreadMutexattrInit"},
    {"iMp8QpE+XO4#libkernel", "scePthreadMutexattrSettype"},
    {"smWEktiyyG0#libkernel", "scePthreadMutexattrDestroy"},
    {"1FGvU0i9saQ#libkernel", "scePthreadMutexattrSetprotocol"},
    {"cmo1RIYva9o#libkernel", "scePthreadMutexInit"},
    {"9UK1vLZQft4#libkernel", "scePthreadMutexLock"},
    {"upoVrzMHFeE#libkernel", "scePthreadMutexTrylock"},
    {"tn3VlD0hG60#libkernel", "scePthreadMutexUnlock"},
    {"2Of0f+3mhhE#libkernel", "scePthreadMutexDestroy"},
    // Read-write locks.
    {"6ULAa0fq4jA#libkernel", "scePthreadRwlockInit"},
    {"BB+kb08Tl9A#libkernel", "scePthreadRwlockDestroy"},
    {"Ox9i0c7L5w0#libkernel", "scePthreadRwlockRdlock"},
    {"mqdNorrB+gI#libkernel", "scePthreadRwlockWrlock"},
    {"XD3mDeybCnk#libkernel", "scePthreadRwlockTryrdlock"},
    {"bIHoZCTomsI#libkernel", "scePthreadRwlockTrywrlock"},
    {"+L98PIbGttk#libkernel", "scePthreadRwlockUnlock"},
    {"iPtZRWICjrM#libkernel", "scePthreadRwlockTimedrdlock"},
    {"adh--6nIqTk#libkernel", "scePthreadRwlockTimedwrlock"},
    // Semaphores.
    {"188x57JYp0g#libkernel", "sceKernelCreateSema"},
    {"Zxa0VhQVTsk#libkernel", "sceKernelWaitSema"},
    {"4czppHBiriw#libkernel", "sceKernelSignalSema"},
    {"12wOHk8ywb0#libkernel", "sceKernelPollSema"},
    {"R1Jvn8bSCW8#libkernel", "sceKernelDeleteSema"},
    {"pDuPEf3m4fI#libkernel", "sem_init"},
    {"cDW233RAwWo#libkernel", "sem_destroy"},
    {"YCV5dGGBcCo#libkernel", "sem_wait"},
    {"w5IHyvahg-o#libkernel", "sem_timedwait"},
    {"IKP8typ0QUk#libkernel", "sem_post"},
    // Time.
    {"n88vx3C5nW8#libkernel", "gettimeofday"},
    // App content and system modules.
    {"buYbeLOGWmA#libSceAppContent", "sceAppContentTemporaryDataMount2"},
    {"SaKib2Ug0yI#libSceAppContent", "sceAppContentTemporaryDataGetAvailableSpaceKb"},
    {"VANhIWcqYak#libSceAppContent", "sceAppContentAddcontMount"},
    {"g8cM39EUZ6o#libSceSysmodule", "sceSysmoduleLoadModule"},
    {"fMP5NHUOaMk#libSceSysmodule", "sceSysmoduleIsLoaded"},
    {"eR2bZFAAU0Q#libSceSysmodule", "sceSysmoduleUnloadModule"},
    {"R9lA82OraNs#libSceAppContent", "sceAppContentInitialize"},
    {"99b82IKXpH4#libSceAppContent", "sceAppContentAppParamGetInt"},
    {"xnd8BJzAxmk#libSceAppContent", "sceAppContentGetAddcontInfoList"},
    // Kernel event queues.
    {"D0OdFMjp46I#libkernel", "sceKernelCreateEqueue"},
    {"jpFjmgAC5AE#libkernel", "sceKernelDeleteEqueue"},
    {"fzyMKs9kim0#libkernel", "sceKernelWaitEqueue"},
    {"vz+pg2zdopI#libkernel", "sceKernelGetEventUserData"},
    {"4R6-OvI2cEA#libkernel", "sceKernelAddUserEvent"},
    {"57ZK+ODEXWY#libkernel", "sceKernelAddTimerEvent"},
    {"YWQFUyXIVdU#libkernel", "sceKernelDeleteTimerEvent"},
    {"F6e0kwo4cnk#libkernel", "sceKernelTriggerUserEvent"},
    {"LJDwdSNTnDg#libkernel", "sceKernelDeleteUserEvent"},
    {"mJ7aghmgvfc#libkernel", "sceKernelGetEventId"},
    {"23CPPI1tyBY#libkernel", "sceKernelGetEventFilter"},
    // Video output (the capability-info call carries a trailing "_" in the console name).
    {"SbU3dwp80lQ#libSceVideoOut", "sceVideoOutGetFlipStatus"},
    {"U46NwOiJpys#libSceVideoOut", "sceVideoOutSubmitFlip"},
    {"w3BY+tAEiQY#libSceVideoOut", "sceVideoOutRegisterBuffers"},
    {"HXzjK9yI30k#libSceVideoOut", "sceVideoOutAddFlipEvent"},
    {"CBiu4mCE1DA#libSceVideoOut", "sceVideoOutSetFlipRate"},
    {"i6-sR91Wt-4#libSceVideoOut", "sceVideoOutSetBufferAttribute"},
    {"6kPnj51T62Y#libSceVideoOut", "sceVideoOutGetResolutionStatus"},
    {"Up36PTk687E#libSceVideoOut", "sceVideoOutOpen"},
    {"uquVH4-Du78#libSceVideoOut", "sceVideoOutClose"},
    {"1FZBKy8HeNU#libSceVideoOut", "sceVideoOutGetVblankStatus"},
    {"kGVLc3htQE8#libSceVideoOut", "sceVideoOutGetDeviceCapabilityInfo_"},
    {"MTxxrOCeSig#libSceVideoOut", "sceVideoOutSetWindowModeMargins"},
    // Video player.
    {"KMcEa+rHsIo#libSceAvPlayer", "sceAvPlayerAddSource"},
    {"NkJwDzKmIlw#libSceAvPlayer", "sceAvPlayerClose"},
    {"wwM99gjFf1Y#libSceAvPlayer", "sceAvPlayerCurrentTime"},
    {"ODJK2sn9w4A#libSceAvPlayer", "sceAvPlayerEnableStream"},
    {"Wnp1OVcrZgk#libSceAvPlayer", "sceAvPlayerGetAudioData"},
    {"d8FcbzfAdQw#libSceAvPlayer", "sceAvPlayerGetStreamInfo"},
    {"JdksQu8pNdQ#libSceAvPlayer", "sceAvPlayerGetVideoDataEx"},
    {"aS66RI0gGgo#libSceAvPlayer", "sceAvPlayerInit"},
    {"UbQoYawOsfY#libSceAvPlayer", "sceAvPlayerIsActive"},
    {"9y5v+fGN4Wk#libSceAvPlayer", "sceAvPlayerPause"},
    {"HD1YKVU26-M#libSceAvPlayer", "sceAvPlayerPostInit"},
    {"w5moABNwnRY#libSceAvPlayer", "sceAvPlayerResume"},
    {"OVths0xGfho#libSceAvPlayer", "sceAvPlayerSetLooping"},
    {"ET4Gr-Uu07s#libSceAvPlayer", "sceAvPlayerStart"},
    {"ZC17w3vB5Lo#libSceAvPlayer", "sceAvPlayerStop"},
    {"hdTyRzCXQeQ#libSceAvPlayer", "sceAvPlayerStreamCount"},
};

// Rows whose NID was computed separately (SHA-1 of the name and the console's suffix), for names that nothing
// above quotes: long, mangled and unusual names and the last row of some libraries.
const pair_case recomputed_rows[] = {
    {"ltCfaGr2JGE#libkernel", "pthread_mutex_destroy"},
    {"-YTW+qXc3CQ#libkernel", "sceKernelInternalMemoryGetModuleSegmentInfo"},
    {"OjWstbIRPUo#libkernel", "__Ux86_64_setcontext"},
    {"9ByRMdo7ywg#libc", "_ZTVN10__cxxabiv121__vmi_class_type_infoE"},
    {"wZi5ly2guNw#libc", "_Exit"},
    {"ln33zjBrfjk#libSceGnmDriver", "sceGnmGetTheTessellationFactorRingBufferBaseAddress"},
    {"yb2cRhagD1I#libSceGnmDriver", "sceGnmDrawInitDefaultHardwareState350"},
    {"pztV4AF18iI#libSceLibcInternal", "sincosf"},
    {"MuICOH0Kv0Y#libSceDiscMap", "sceDiscMap_8A828CAEE7EDD5E9"},
    {"DLORcroUqbc#libSceOpenPsId", "sceKernelGetOpenPsId"},
};

// Quoted NID strings the table does not hold: their modules compare them inline or the GPU layer registers them
// under its own names. The second field says what the NID serves.
const pair_case quoted_not_in_table[] = {
    // Core symbols whose console names are not in the table.
    {"H2e8t5ScQGc#libc", "guest_finalize"},
    {"2emaaluWzUw#libc", "guard_abort"},
    // Thread attribute queries served only by the thread module's list.
    {"JaRMy+QcpeU#libkernel", "attribute get detach state"},
    {"FXPWHNk8Of0#libkernel", "attribute get scheduling parameter"},
    // Semaphore cancel, compared inline by the semaphore module.
    {"4DM06U2BNEY#libkernel", "semaphore cancel"},
    // GPU driver calls under the driver library or its companion libraries.
    {"Fwvh++m9IQI#libSceGnmDriver", "sceGnmGetGpuCoreClockFrequency"},
    {"Fwvh++m9IQI#libSceGnmGetGpuCoreClockFrequency", "sceGnmGetGpuCoreClockFrequency"},
    {"dqPBvjFVpTA#libSceGnmDebugModuleReset", "sceGnmDebugModuleReset"},
    {"RNPAItiMLIg#libSceGnmDebugReset", "sceGnmDebugReset"},
    {"pF1HQjbmQJ0#libSceGnmDriverCompat", "sceGnmDrawInitToDefaultContextStateInternalCommand"},
    {"jajhf-Gi3AI#libSceGnmDriverCompat", "sceGnmDrawInitToDefaultContextStateInternalSize"},
    {"vbcR4Ken6AA#libSceGnmDriverResourceRegistration", "sceGnmFindResources"},
    {"eLQbNsKeTkU#libSceGnmDriverResourceRegistration", "sceGnmGetResourceRegistrationBuffers"},
    {"j6mSQs3UgaY#libSceGnmDriverResourceRegistration", "sceGnmRegisterOwnerForSystem"},
    // Kernel event queues; the first two are imported under "#libScePosix".
    {"nh2IFMgKTv8#libScePosix", "posix_kqueue"},
    {"RW-GEfpnsqg#libScePosix", "posix_kevent"},
    {"WDszmSbWuDk#libkernel", "sceKernelAddUserEventEdge"},
    {"R74tt43xP6k#libkernel", "sceKernelAddHRTimerEvent"},
    {"J+LF6LwObXU#libkernel", "sceKernelDeleteHRTimerEvent"},
    {"kwGyyjohI50#libkernel", "sceKernelGetEventData"},
    // Video output, including second NIDs of calls registered twice.
    {"Xru92wHJRmg#libSceVideoOut", "sceVideoOutAddVblankEvent"},
    {"8XGijEoThE0#libSceVideoOut", "sceVideoOutGetResolutionStatus"},
    {"Ek+VR4lcJQI#libSceVideoOut", "sceVideoOutAddVblankEvent"},
    {"zgXifHT9ErY#libSceVideoOut", "sceVideoOutIsFlipPending"},
    {"N5KDtkIjjJ4#libSceVideoOut", "sceVideoOutUnregisterBuffers"},
    {"OcQybQejHEY#libSceVideoOut", "sceVideoOutGetBufferLabelAddress"},
    {"d1AjT2uZJn0#libSceVideoOut", "sceVideoOutGetVblankStatus"},
    {"j6RaAUlaLv0#libSceVideoOut", "sceVideoOutWaitVblank"},
    {"rWUTcKdkUzQ#libSceVideoOut", "sceVideoOutGetEventData"},
    {"Mt4QHHkxkOc#libSceVideoOut", "sceVideoOutGetEventCount"},
    {"DYhhWbJSeRg#libSceVideoOut", "sceVideoOutColorSettingsSetGamma"},
    {"pv9CI5VC+R0#libSceVideoOut", "sceVideoOutAdjustColor"},
    {"-Ozn0F1AFRg#libSceVideoOut", "sceVideoOutDeleteFlipEvent"},
    {"oNOQn3knW6s#libSceVideoOut", "sceVideoOutDeleteVblankEvent"},
    {"pjkDsgxli6c#libSceVideoOut", "sceVideoOutModeSetAny_"},
    {"N1bEoJ4SRw4#libSceVideoOut", "sceVideoOutConfigureOutputMode_"},
    {"IOdgHlCGU-k#libSceVideoOut", "sceVideoOutSubmitChangeBufferAttribute"},
    // Video player.
    {"x8uvuFOPZhU#libSceAvPlayer", "sceAvPlayerAddSourceEx"},
    {"buMCiJftcfw#libSceAvPlayer", "sceAvPlayerChangeStream"},
    {"BOVKAzRmuTQ#libSceAvPlayer", "sceAvPlayerDisableStream"},
    {"o3+RWnHViSg#libSceAvPlayer", "sceAvPlayerGetVideoData"},
    {"o9eWRkSL+M4#libSceAvPlayer", "sceAvPlayerInitEx"},
    {"XC9wM+xULz8#libSceAvPlayer", "sceAvPlayerJumpToTime"},
    {"k-q+xOxdc3E#libSceAvPlayer", "sceAvPlayerSetAvSyncMode"},
    {"eBTreZ84JFY#libSceAvPlayer", "sceAvPlayerSetLogCallback"},
    {"av8Z++94rs0#libSceAvPlayer", "sceAvPlayerSetTrickSpeed"},
    {"yN7Jhuv8g24#libSceAvPlayer", "sceAvPlayerVprintf"},
};

// One expected run of neighbouring rows with the same library. The list below goes from large
// counts to small, with equal counts in order of name, and its counts add up to the 1201 rows the
// table must have. A library whose count changes may therefore also have to move.
struct library_case {
    const char* library;
    size_t rows;
};

// Every library with its row count, in table order.
const library_case libraries[] = {
    {"libkernel", 241}, {"libc", 208}, {"libSceGnmDriver", 90}, {"libSceNet", 43}, {"libSceHttp", 39},
    {"libSceNpMatching2", 36}, {"libSceNpManager", 34}, {"libSceNpWebApi", 25}, {"libSceRudp", 25},
    {"libSceNpScore", 23}, {"libSceFios2", 21}, {"libSceNpUtility", 21}, {"libSceNpTus", 17},
    {"libSceAvPlayer", 16}, {"libSceNpTrophy", 15}, {"libScePlayGo", 15}, {"libSceAjm", 14}, {"libSceRtc", 14},
    {"libSceSaveData", 14}, {"libSceVoice", 13}, {"libSceAudio3d", 12}, {"libSceFont", 12}, {"libSceFreeType", 12},
    {"libScePad", 12}, {"libSceVideoOut", 12}, {"libSceSsl", 11}, {"libSceNetCtl", 9}, {"libSceSaveDataDialog", 9},
    {"libSceAppContent", 8}, {"libSceAudioOut", 8}, {"libSceContentSearch", 8}, {"libSceMsgDialog", 8},
    {"libSceSystemService", 8}, {"libSceNpParty", 7}, {"libSceNpSignaling", 7}, {"libSceContentExport", 6},
    {"libSceErrorDialog", 6}, {"libSceInvitationDialog", 6}, {"libSceNpAuth", 6}, {"libSceNpCommerce", 6},
    {"libSceSigninDialog", 6}, {"libSceUserService", 6}, {"libSceVideodec", 6}, {"libSceFiber", 5},
    {"libSceGameCustomDataDialog", 5}, {"libSceImeDialog", 5}, {"libSceJpegDec", 5}, {"libSceLibcInternal", 5},
    {"libSceNpProfileDialog", 5}, {"libSceNpSnsFacebookDialog", 5}, {"libScePlayGoDialog", 5}, {"libScePngDec", 5},
    {"libSceWebBrowserDialog", 5}, {"libSceJpegEnc", 4}, {"libSceMouse", 4}, {"libSceShareUtility", 4},
    {"libSceAudioIn", 3}, {"libSceContentDelete", 3}, {"libSceDiscMap", 3}, {"libSceNpManagerForToolkit", 3},
    {"libSceNpSns", 3}, {"libSceSysmodule", 3}, {"libSceNpCommon", 2}, {"libSceCommonDialog", 1},
    {"libSceFontFt", 1}, {"libSceLibcInternalExt", 1}, {"libSceOpenPsId", 1},
};

TEST(ImportNames, HoldsEveryDistinctNidString) {
    // Not fatal, so the rows are still examined after a wrong total and a repeated string is named
    // as well.
    EXPECT_EQ(import_name_count, 1201u);
    // Holds views of the table's own strings, without copying them.
    std::set<std::string_view> seen;
    for (size_t i = 0; i < import_name_count; ++i) {
        const import_name_entry& row = import_names[i];
        // Fatal, because the insertion below builds a string view from this pointer, and that is
        // undefined for null.
        ASSERT_NE(row.nid, nullptr) << "row " << i;
        ASSERT_NE(row.name, nullptr) << "row " << i;
        // insert() reports false when the string is already there. A repeat matters because
        // lookup() stops at the first match, so the later row could never be reached.
        EXPECT_TRUE(seen.insert(row.nid).second) << "repeated NID string " << row.nid;
        EXPECT_GT(std::strlen(row.name), 0u) << "row " << i;
    }
}

TEST(ImportNames, NidStringsAreElevenNidCharactersAndALibrary) {
    for (size_t i = 0; i < import_name_count; ++i) {
        const std::string_view nid = import_names[i].nid;
        SCOPED_TRACE(std::string(nid));
        // Eleven characters, '#' and "lib" make 15, so a longer string has at least one more
        // character in its library name. The check is fatal because the lines below index up to
        // position 11 and cut the string at 12.
        ASSERT_GT(nid.size(), 15u);
        // find() looks for one character at a time, and npos means that it is outside the
        // alphabet. The position is printed, which together with the traced NID points at the
        // wrong character.
        for (size_t k = 0; k < 11; ++k) EXPECT_NE(nid_alphabet.find(nid[k]), std::string_view::npos) << k;
        // The last character encodes only four bits, so its alphabet index is a multiple of 4.
        EXPECT_EQ(nid_alphabet.find(nid[10]) % 4, 0u);
        EXPECT_EQ(nid[11], '#');
        // Everything after '#', which is at index 11.
        const std::string_view library = nid.substr(12);
        EXPECT_EQ(library.substr(0, 3), "lib");
        // Letters, digits and the underscore are allowed, so a second '#', a space or a hyphen in
        // the library name fails.
        EXPECT_EQ(library.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_"),
                  std::string_view::npos);
    }
}

TEST(ImportNames, LibrariesComeInTableOrderWithTheirRowCounts) {
    // Counts rows by neighbourhood and not by name in total. Each element is a library and the
    // length of its current run, so the result also carries the order of the libraries.
    std::vector<std::pair<std::string, size_t>> runs;
    for (size_t i = 0; i < import_name_count; ++i) {
        // Takes the text after the first '#'. Each row must contain one, because strchr() would
        // otherwise return null; the form test checks for it at position 11.
        const std::string library = std::strchr(import_names[i].nid, '#') + 1;
        // A change of library opens a new run at 0, and the increment below counts the row that
        // opened it. The first 241 rows give one libkernel run, and the next row opens libc. If a
        // library's rows were split into two places, it would appear as two runs and the number of
        // runs would no longer match.
        if (runs.empty() || runs.back().first != library) runs.emplace_back(library, 0);
        ++runs.back().second;
    }
    // Fatal, because the loop below runs over the runs found and uses the same index in the
    // expected list; more runs than entries would read past its end.
    ASSERT_EQ(runs.size(), std::size(libraries));
    for (size_t i = 0; i < runs.size(); ++i) {
        // Name and count are compared separately, so a swapped pair of libraries and a wrong
        // number of rows give different messages.
        EXPECT_EQ(runs[i].first, libraries[i].library) << "library " << i;
        EXPECT_EQ(runs[i].second, libraries[i].rows) << libraries[i].library;
    }
}

TEST(ImportNames, QuotedNidStringsGiveTheirNames) {
    // For libSceVideoOut and libSceAvPlayer the list quotes every row, 12 and 16 of them, so a
    // changed name in either library is noticed here. Larger libraries such as libc are covered
    // only in part.
    for (const pair_case& c : quoted_pairs) {
        const char* name = lookup(c.nid);
        // Ends the test at the first missing string, so later ones are not reported in that run. A
        // wrong name does not end it.
        ASSERT_NE(name, nullptr) << c.nid << " missing";
        EXPECT_STREQ(name, c.name) << c.nid;
    }
}

TEST(ImportNames, RecomputedRowsMatch) {
    // The same check as for the quoted strings, on rows whose expected NIDs come from a separate
    // calculation. An error shared by the table and the code that quotes it would still show here.
    for (const pair_case& c : recomputed_rows) {
        const char* name = lookup(c.nid);
        ASSERT_NE(name, nullptr) << c.nid << " missing";
        EXPECT_STREQ(name, c.name) << c.nid;
    }
}

TEST(ImportNames, QuotedNidStringsServedElsewhereAreAbsent) {
    // The lookup goes by NID, so a console name may occur in both kinds of list:
    // sceVideoOutGetResolutionStatus is found under 6kPnj51T62Y but must be absent under
    // 8XGijEoThE0. If one of these strings is added to the table, this test fails until its entry
    // moves to the list of present pairs with its console name.
    for (const pair_case& c : quoted_not_in_table)
        EXPECT_EQ(lookup(c.nid), nullptr) << c.nid << " (" << c.name << ")";
}

}  // namespace
