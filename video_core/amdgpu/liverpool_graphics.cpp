// The graphics command stream: the task that walks a draw command buffer packet by packet.
#include <atomic>
#include <cstring>
#include <string_view>

#include "common/assert.h"
#include "common/logging/log.h"
#include "common/singleton.h"
#include "common/stats.h"
#include "common/zeltor_write_log.h"
#include "core/libraries/gnmdriver/gnm_builders.h"
#include "core/platform/irq_controller.h"
#include "video_core/renderer_vulkan/rasterizer/vk_rasterizer.h"
#include "video_core/amdgpu/guest_access.h"
#include "video_core/amdgpu/liverpool.h"
#include "video_core/amdgpu/liverpool_packets.h"
#include "video_core/display_buffers.h"

namespace AmdGpu {

namespace {

// The nesting depth of the graphics command buffer being started: 0 for submitted ones.
std::uint32_t g_dcb_depth = 0;

// As a type 3 header this is opcode 0x10 (Nop) with a count of 0, so the packet is two dwords
// long. NoteHints compares whole header dwords with it, so a Nop of another length does not match.
constexpr std::uint32_t NopHint = 0xC0001000;
constexpr std::uint32_t FlipMarker = 0x68750776;  // written in place of a submit-and-flip's placeholder  // a Nop with one body dword: its payload is the hint

// Packets that need no ordering against earlier draws: register state, draws and the like.
constexpr bool NoDrainBefore(std::uint32_t op) {
    // An opcode missing from this list is drained for, so an unknown or newly handled packet errs
    // on the side of waiting. Several listed ones do touch memory that draws may touch: WriteData,
    // DmaData and the EventWrite fences keep their order through RunInOrder, and WaitRegMem drains
    // in its own case when it has to.
    switch (op) {
    case PM4Value(PM4ItOpcode::Nop): case PM4Value(PM4ItOpcode::SetBase): case PM4Value(PM4ItOpcode::ClearState):
    case PM4Value(PM4ItOpcode::IndexBufferSize): case PM4Value(PM4ItOpcode::DispatchDirect):
    case PM4Value(PM4ItOpcode::DispatchIndirect): case PM4Value(PM4ItOpcode::SetPredication):
    case PM4Value(PM4ItOpcode::DrawIndirect): case PM4Value(PM4ItOpcode::DrawIndexIndirect):
    case PM4Value(PM4ItOpcode::IndexBase): case PM4Value(PM4ItOpcode::DrawIndex2):
    case PM4Value(PM4ItOpcode::ContextControl): case PM4Value(PM4ItOpcode::IndexType):
    case PM4Value(PM4ItOpcode::DrawIndirectMulti): case PM4Value(PM4ItOpcode::DrawIndexAuto):
    case PM4Value(PM4ItOpcode::NumInstances): case PM4Value(PM4ItOpcode::DrawIndexOffset2):
    case PM4Value(PM4ItOpcode::WriteData): case PM4Value(PM4ItOpcode::DrawIndexIndirectMulti):
    case PM4Value(PM4ItOpcode::WaitRegMem): case PM4Value(PM4ItOpcode::IndirectBuffer):
    case PM4Value(PM4ItOpcode::PfpSyncMe): case PM4Value(PM4ItOpcode::EventWrite):
    case PM4Value(PM4ItOpcode::EventWriteEop): case PM4Value(PM4ItOpcode::EventWriteEos):
    case PM4Value(PM4ItOpcode::DmaData): case PM4Value(PM4ItOpcode::AcquireMem):
    case PM4Value(PM4ItOpcode::SetConfigReg): case PM4Value(PM4ItOpcode::SetContextReg):
    case PM4Value(PM4ItOpcode::SetShReg): case PM4Value(PM4ItOpcode::SetUconfigReg):
    case PM4ExtraOpcode::IncrementDeCounter: case PM4ExtraOpcode::WaitOnCeCounter:
    case PM4ExtraOpcode::DrawIndexIndirectCountMulti:
        return true;
    default:
        return false;
    }
}

std::uint64_t Address48(std::uint32_t low, std::uint32_t high) {
    // Only the low 16 bits of the high dword belong to the address; packets keep other fields
    // above them. High 0xABCD0001 with low 0x2000 gives 0x100002000.
    return (std::uint64_t{high & 0xFFFF} << 32) | low;
}

// A type without a name yields an empty view, which the log line prints as nothing.
constexpr std::string_view EventTypeName(std::uint32_t type) {
    switch (type) {
    case 0x04: return "CacheFlushTs";
    case 0x07: return "CsPartialFlush";
    case 0x0F: return "VsPartialFlush";
    case 0x10: return "PsPartialFlush";
    case 0x14: return "CacheFlushAndInvTsEvent";
    case 0x16: return "CacheFlushAndInvEvent";
    case 0x1F: return "SoVgtStreamoutFlush";
    case 0x28: return "BottomOfPipeTs";
    case 0x39: return "PixelPipeStatDump";
    default: return {};
    }
}

constexpr std::string_view EventIndexName(std::uint32_t index) {
    constexpr std::string_view names[] = {"Other",          "ZpassDone", "SamplePipelineStat", "SampleStreamoutStatSx",
                                          "CsVsPsPartialFlush", "EopEvent", "EosEvent",           "CacheFlush"};
    // The caller passes a four-bit field but the table has eight names, so 8 to 15 must be caught
    // here and give an empty view.
    return index < std::size(names) ? names[index] : std::string_view{};
}

constexpr std::string_view SourceSelectName(std::uint32_t select) {
    constexpr std::string_view names[] = {"BufferOffset", "VgtStrmoutBufferFilledSize", "SrcAddress", "None"};
    // The mask lets the caller pass the packet dword merely shifted, with higher fields still in
    // place, and keeps the index inside the four names.
    return names[select & 3];
}

// The marker text of a Nop: 2 x count bytes from body dword 2, up to its terminating zero.
std::string_view MarkerLabel(const PM4Header* header) {
    const char* text = reinterpret_cast<const char*>(&header->Body(2));
    const std::size_t bytes = std::size_t{header->Count()} * 2;
    // The text need not be terminated: without a zero the view covers the whole range searched.
    // The view points into the command buffer itself, so it is good only as long as that memory
    // is.
    const void* end = std::memchr(text, 0, bytes);
    return {text, end != nullptr ? static_cast<std::size_t>(static_cast<const char*>(end) - text) : bytes};
}

bool IsVideoOutLabel(const Libraries::VideoOut::DisplayLabels& port, std::uint64_t address) {
    const auto first = reinterpret_cast<std::uint64_t>(&port.buffer_labels.front());
    const auto last = reinterpret_cast<std::uint64_t>(&port.buffer_labels.back());
    // Both ends are inclusive, since `last` is the address of the last label and not one past it.
    return address >= first && address <= last;
}

}  // namespace

// True when the graphics queue holds every submission that num_submits counts: 2 counted with 2
// here is true, 3 counted with 2 here means another queue has work. The lock covers only the
// graphics queue's list, so the answer can be out of date once it is returned.
bool Liverpool::OnlyGraphicsQueued() {
    std::scoped_lock lock{queues[0].m_access};
    return static_cast<std::size_t>(num_submits.load()) == queues[0].submits.size();
}

Liverpool::Task Liverpool::ProcessGraphics(std::span<const std::uint32_t> dcb, std::span<const std::uint32_t> ccb,
                                           std::uint64_t sequence) {
    Vulkan::DrawPrepQueue* preparation = nullptr;
    // Draw preparation covers submitted buffers only: a nested indirect buffer runs with
    // NoSequence and leaves `preparation` null. BeginSubmission gets the registers and state hash
    // as they stand before the first packet changes them.
    if (sequence != NoSequence && rasterizer != nullptr && rasterizer->draw_preparation != nullptr) {
        preparation = rasterizer->draw_preparation;
        preparation->BeginSubmission(sequence, regs, state_hash);
    }
    // Read once, during the first resume, because the caller restores the global as soon as that
    // resume returns. Code after a suspension has to use this local copy.
    const std::uint32_t depth = g_dcb_depth;
    if (dcb_stats) {
        CollectDcbStats(dcb, depth);
    }
    de_counter = 0;
    ce_counter = 0;

    Task ce_task;
    // The constant engine gets its first run before any draw packet is looked at, up to its end or
    // its first wait. With an empty `ccb` the task stays unset, which is why later uses test
    // `ce_task` first.
    if (!ccb.empty()) {
        ce_task = ProcessCeUpdate(ccb);
        ce_task.Resume();
    }

    while (!dcb.empty()) {
        PollCommands();
        const auto* header = reinterpret_cast<const PM4Header*>(dcb.data());
        const std::uint32_t type = header->Type();
        // A type 2 packet is a single filler dword without a length field, so it is stepped over
        // before NumWords is consulted.
        if (type == 2) {
            dcb = NextPacket(dcb, 1);
            continue;
        }
        if (type == 0) {
            UNREACHABLE_MSG("Unimplemented PM4 type 0, base reg: {}, size: {}", header->raw & 0xFFFF,
                            header->Count() + 1);
        }
        if (type == 1) {
            UNREACHABLE_MSG("Wrong PM4 type {}", type);
        }
        std::uint32_t advance = header->NumWords();
        if (advance > dcb.size()) {
            // Never look at a packet that runs past its buffer.
            dcb = NextPacket(dcb, advance);
            // NextPacket has logged the error and emptied the span. Leaving the loop rather than
            // returning still runs the code behind it, which finishes the constant engine and
            // retires the submission.
            break;
        }
        const std::uint32_t op = header->OpcodeValue();
        // This must come before the register application and the switch, as both read fixed body
        // dwords without checking the length again. Fields that only some forms of a packet have,
        // such as the EventWrite address, are checked in their own case.
        RequireBodyDwords(header, PacketFields(op));
        // State packets take effect here, ahead of the switch, so a draw's case already finds the
        // registers up to date. That is also why many register opcodes have an empty case further
        // down.
        ApplyGraphicsRegisterPacket(regs, header, state_hash, &regs_dirty);
        if (rasterizer != nullptr && !NoDrainBefore(op)) {
            rasterizer->DrainDrawPipe(op);
            rasterizer->scheduler->WaitDeferredSignals();
        }
        // Indexing starts at the header, so body[0] is the header dword and the first payload
        // dword is body[1].
        const std::uint32_t* body = &header->raw;  // body[k] is body dword k
        const std::uint32_t count = header->Count();
        const auto address = reinterpret_cast<std::uintptr_t>(header);

        switch (op) {
        case PM4Value(PM4ItOpcode::Nop): {
            // A count of 0 still means one body dword. The hint Nops have this form; NoteHints
            // reads them ahead of time from the packet before them, so nothing is left to do when
            // the walk reaches them.
            if (count == 0) {
                break;
            }
            const std::uint32_t marker = body[1];
            if (marker == FlipMarker) {
                if (rasterizer != nullptr) {
                    // The flip interrupt is put in order with the draws before it, so it is not
                    // raised ahead of them. The callback is given the header alone, 4 bytes.
                    // Without a rasterizer there is nothing to be ordered against and the
                    // interrupt is raised at once.
                    rasterizer->RunInOrder(SignalFlip, header, 4, kPipeFilteredDraws);
                } else {
                    Common::Singleton<Platform::IrqController>::Instance()->Signal(Platform::InterruptId::GfxFlip);
                }
            } else if (rasterizer != nullptr && markers_enabled) {
                if (marker == Libraries::GnmDriver::MarkerPush) {
                    rasterizer->ScopeMarkerBegin(MarkerLabel(header), true);
                } else if (marker == Libraries::GnmDriver::MarkerPop) {
                    rasterizer->ScopeMarkerEnd(true);
                } else if (marker == Libraries::GnmDriver::MarkerPushColor) {
                    const std::uint32_t color =
                        Libraries::GnmDriver::PushColorMarkerColor(body, header->NumWords()).value_or(0);
                    rasterizer->ScopedMarkerInsertColor(MarkerLabel(header), color, true);
                }
            }
            break;
        }
        case PM4Value(PM4ItOpcode::SetBase):
            ASSERT((body[1] & 0xF) == 1);
            // This base stays in force for the indirect draws and dispatches that follow; their
            // packets carry only an offset from it.
            indirect_args_addr = Address48(body[2], body[3]);
            break;
        case PM4Value(PM4ItOpcode::DispatchDirect): {
            auto& block = CurrentComputeBlock();
            // The packet's last field goes first in the block: body[4] is the initiator and
            // body[1] to body[3] are the group counts. They are stored even if bit 0 of the
            // initiator is clear, in which case nothing is dispatched.
            block[0] = body[4];
            block[1] = body[1];
            block[2] = body[2];
            block[3] = body[3];
            if (rasterizer != nullptr && (body[4] & 1)) {
                rasterizer->ScopeMarker(
                    [&] { rasterizer->RunCommand([&] { rasterizer->DispatchDirect(); }); },
                    "gfx:{}:DispatchDirect", address);
            }
            break;
        }
        case PM4Value(PM4ItOpcode::DispatchIndirect):
            // The enable bit is taken from the compute block, as the last register write or direct
            // dispatch left it, and not from this packet. The size of 12 passed below is the three
            // group count dwords.
            if (rasterizer != nullptr && (CurrentComputeBlock()[0] & 1)) {
                rasterizer->ScopeMarker(
                    [&] {
                        rasterizer->RunCommand(
                            [&] { rasterizer->DispatchIndirect(indirect_args_addr, body[1], 12); });
                    },
                    "gfx:{}:DispatchIndirect", address);
            }
            break;
        case PM4Value(PM4ItOpcode::SetPredication): {
            static std::atomic<bool> logged{false};
            // The exchange lets only the first packet in the process log, so a game that sends
            // this for each draw does not flood the log.
            if (!logged.exchange(true)) {
                LOG_WARNING("Render", "Unimplemented IT_SET_PREDICATION");
            }
            break;
        }
        case PM4Value(PM4ItOpcode::CondExec): {
            if (body[2] >= 0x10000000) {
                LOG_WARNING("Render", "IT_COND_EXEC used a reserved command");
            }
            const std::uint64_t flag = Address48(body[1] & ~3u, body[2]);
            if (GuestAccess::Load<std::uint8_t>(flag) == 0) {
                // A zero flag skips the next body[3] dwords by lengthening this packet's step: a
                // four-dword packet with a count of 8 advances by 12. A skip beyond the end of the
                // buffer is caught by NextPacket, which ends the walk.
                advance += body[3] & 0x3FFF;
            }
            break;
        }
        case PM4Value(PM4ItOpcode::DrawIndirect):
        case PM4Value(PM4ItOpcode::DrawIndexIndirect):
            if (rasterizer != nullptr) {
                const bool indexed = op == PM4Value(PM4ItOpcode::DrawIndexIndirect);
                rasterizer->ScopeMarker(
                    [&] {
                        rasterizer->RunCommand([&] {
                            // The strides are the sizes of one argument record: five dwords (20
                            // bytes) for an indexed draw, four (16 bytes) otherwise. The draw
                            // count is fixed at 1 with no count address. body[2] and body[3] name
                            // registers in their low 16 bits.
                            rasterizer->DrawIndirect(indexed, indirect_args_addr, body[1], indexed ? 20 : 16, 1, 0,
                                                     body[2] & 0xFFFF, body[3] & 0xFFFF);
                        });
                    },
                    "gfx:{}:{}", address, indexed ? "DrawIndexIndirect" : "DrawIndirect");
            }
            break;
        case PM4Value(PM4ItOpcode::DrawIndex2):
        case PM4Value(PM4ItOpcode::DrawIndexAuto):
        case PM4Value(PM4ItOpcode::DrawIndexOffset2): {
            // NextDraw must be called exactly once for each of these three opcodes, in stream
            // order, or the prepared draws would be matched with the wrong packets. Indirect draws
            // take none from the queue.
            const Vulkan::PreparedDraw* prepared = preparation != nullptr ? preparation->NextDraw() : nullptr;
            if (rasterizer != nullptr) {
                const bool indexed = op != PM4Value(PM4ItOpcode::DrawIndexAuto);
                // Only DrawIndexOffset2 carries a start offset in its packet; body[2] means
                // something else in the other two, so they pass 0.
                const std::uint32_t index_offset = op == PM4Value(PM4ItOpcode::DrawIndexOffset2) ? body[2] : 0;
                rasterizer->ScopeMarker(
                    [&] { rasterizer->RunCommand([&] { rasterizer->Draw(indexed, index_offset, prepared); }); },
                    "gfx:{}:{}", address, PM4OpcodeName(op));
            }
            break;
        }
        case PM4Value(PM4ItOpcode::DrawIndirectMulti):
        case PM4Value(PM4ItOpcode::DrawIndexIndirectMulti):
            if (rasterizer != nullptr) {
                const bool indexed = op == PM4Value(PM4ItOpcode::DrawIndexIndirectMulti);
                rasterizer->ScopeMarker(
                    [&] {
                        rasterizer->RunCommand([&] {
                            rasterizer->DrawIndirect(indexed, indirect_args_addr, body[1], body[5], body[4], 0,
                                                     body[2] & 0xFFFF, body[3] & 0xFFFF);
                        });
                    },
                    "gfx:{}:{}", address, PM4OpcodeName(op));
            }
            break;
        case PM4ExtraOpcode::DrawIndexIndirectCountMulti:
            if (rasterizer != nullptr) {
                // Bit 30 of body[4] selects a draw count read from memory. When it is clear the
                // address is passed as 0, and body[5] alone gives the number of draws.
                const std::uint64_t count_address =
                    (body[4] >> 30) & 1 ? (std::uint64_t{body[7]} << 32) | body[6] : 0;
                rasterizer->ScopeMarker(
                    [&] {
                        rasterizer->RunCommand([&] {
                            rasterizer->DrawIndirect(true, indirect_args_addr, body[1], body[8], body[5],
                                                     count_address, body[2] & 0xFFFF, body[3] & 0xFFFF);
                        });
                    },
                    "gfx:{}:DrawIndexIndirectCountMulti", address);
            }
            break;
        case PM4Value(PM4ItOpcode::StrmoutBufferUpdate):
            LOG_WARNING("Render.Vulkan",
                        "Unimplemented IT_STRMOUT_BUFFER_UPDATE, update_memory = {}, source_select = {}, "
                        "buffer_select = {}",
                        body[1] & 1, SourceSelectName(body[1] >> 1), (body[1] >> 8) & 3);
            break;
        case PM4Value(PM4ItOpcode::WriteData): {
            // Only memory destinations (2 and 5) with an advancing address are handled; any other
            // form stops here instead of writing to the wrong place.
            ASSERT(((body[1] >> 8) & 0xF) == 2 || ((body[1] >> 8) & 0xF) == 5);
            ASSERT(((body[1] >> 16) & 1) == 0);
            const std::uint64_t destination = (std::uint64_t{body[3]} << 32) | body[2];
            // The body has count + 1 dwords, of which three are control and address. A count of 4
            // therefore leaves 2 data dwords, 8 bytes. The field check guarantees a count of at
            // least 2, so this cannot wrap.
            const std::uint32_t bytes = (count - 2) * 4;
            if (rasterizer == nullptr) {
                GuestAccess::Copy(destination, &body[4], bytes);
                break;
            }
            ZeltorWriteLog::NoteIntent(destination, &body[4], bytes, ZeltorWriteLog::WriteDataDecoded);
            const bool queued =
                rasterizer->RunInOrder(RunWriteData, header, header->NumWords() * 4, kPipeFilteredDraws);
            // A queued write of at most 8 bytes is remembered with its value, so that a later
            // WaitRegMem can be answered from it before the write has been carried out. Larger
            // writes are data rather than fences and only have their range noted below.
            if (queued && bytes <= 8) {
                NotePendingWrite(destination, &body[4], bytes);
            }
            rasterizer->NotePendingGpuWrite(destination, bytes);
            break;
        }
        case PM4Value(PM4ItOpcode::MemSemaphore):
            // A wait on a semaphore that is 0 gives up the thread between tries, since the signal
            // may have to come from another queue that this thread runs.
            while (!MemSemaphore(body)) {
                co_await Suspend{1};
            }
            break;
        case PM4Value(PM4ItOpcode::WaitRegMem): {
            const std::uint32_t function = body[1] & 7;
            const bool memory = (body[1] >> 4) & 1;
            const std::uint64_t wait_address = (std::uint64_t{body[3]} << 32) | (body[2] & ~3u);
            const std::uint32_t reference = body[4];
            const std::uint32_t mask = body[5];
            // Each call reads the memory or register again, so the same test serves the polling
            // loop and the blocking wait on the port.
            const auto passes = [&] {
                return TestWaitRegMem(function, WaitRegMemValue(body, memory, wait_address, regs.reg_array),
                                      reference, mask);
            };
            // A wait on a display buffer's label blocks on the port's condition variable instead of polling, as
            // long as no other queue has work that blocking would starve.
            Libraries::VideoOut::DisplayLabels* port = vo_port.load();
            if (memory && port != nullptr && IsVideoOutLabel(*port, wait_address) && OnlyGraphicsQueued()) {
                if (rasterizer != nullptr) {
                    // The pipe is emptied before blocking, because this thread does nothing more
                    // for it until the label changes.
                    rasterizer->DrainDrawPipe(PM4Value(PM4ItOpcode::WaitRegMem));
                }
                port->WaitVoLabel(passes);
                break;
            }
            if (memory && !OptimizationDisabled(kNoPendingFenceWaitBit)) {
                std::uint32_t pending = 0;
                // A value that is still queued but would satisfy the test counts as arrived: the
                // wait ends without draining the pipe. If the pending value fails the test, the
                // loop below looks at what is really in memory.
                if (PendingFenceValue(wait_address, pending) && TestWaitRegMem(function, pending, reference, mask)) {
                    break;
                }
            }
            for (;;) {
                if (passes()) {
                    break;
                }
                // Work still in the pipe may be what writes the awaited value, so it is drained
                // and the test repeated before the task suspends. Only with nothing pending does
                // it depend on others and give up the thread.
                if (rasterizer != nullptr && rasterizer->draw_pipe != nullptr && rasterizer->draw_pipe->HasPending()) {
                    rasterizer->DrainDrawPipe(PM4Value(PM4ItOpcode::WaitRegMem));
                    continue;
                }
                co_await Suspend{3};
            }
            break;
        }
        case PM4Value(PM4ItOpcode::IndirectBuffer): {
            const std::span<const std::uint32_t> ib = IndirectBufferSpan(body);
            CheckIndirectDepth(depth + 1);
            // The nested walk reads the global at its first resume, so it is set just around that
            // call and put back before this task can suspend. Otherwise another graphics buffer
            // started meanwhile would begin at the wrong depth.
            g_dcb_depth = depth + 1;
            // No constant buffer and no sequence are passed on, so the nested walk neither
            // prepares draws nor retires or counts a submission; the outermost walk does that
            // once.
            Task nested = ProcessGraphics(ib, {}, NoSequence);
            nested.Resume();
            g_dcb_depth = depth;
            while (!nested.Done()) {
                // A suspension inside the nested buffer is passed outwards, one per level, so a
                // wait deep in a chain of buffers still gives the thread back.
                co_await Suspend{4};
                nested.Resume();
            }
            break;
        }
        case PM4Value(PM4ItOpcode::CopyData):
            LOG_WARNING("Render",
                        "unhandled IT_COPY_DATA src_sel = {}, dst_sel = {}, count_sel = {}, wr_confirm = {}, "
                        "engine_sel = {}",
                        body[1] & 0xF, (body[1] >> 8) & 0xF, (body[1] >> 16) & 1, (body[1] >> 20) & 1, body[1] >> 30);
            break;
        case PM4Value(PM4ItOpcode::EventWrite): {
            const std::uint32_t event_type = body[1] & 0x3F;
            const std::uint32_t event_index = (body[1] >> 8) & 0xF;
            LOG_DEBUG("Render", "Encountered EventWrite: event_type = {}, event_index = {}", EventTypeName(event_type),
                      EventIndexName(event_index));
            // Occlusion results: the samples the rasterizer's draws passed so far. Without a rasterizer that
            // counts, each dump advances the counter by a fixed amount, so that the difference of two dumps, which
            // a game reads as its query's result, always says "visible".
            if (event_type == 0x39 && event_index == 1) {
                // The general check asks for one body dword, since most events have no address.
                // This form has one, in body dwords 2 and 3.
                RequireBodyDwords(header, 3);
                const std::uint64_t results = (std::uint64_t{body[3]} << 32) | body[2];
                const bool counted = rasterizer != nullptr && rasterizer->CountsOcclusion();
                if (counted)
                    occlusion_counter = rasterizer->OcclusionSamples();
                // Counted samples are all reported by the first render backend, so that the sum over the
                // backends' differences is the count.
                for (std::uint32_t rb = 0; rb < num_rbs; ++rb) {
                    const std::uint64_t value = counted && rb != 0 ? 0 : occlusion_counter;
                    // Each render backend has a 16-byte slot, so backend 2 lands at offset 32, and
                    // only the slot's first 8 bytes are written. Bit 63 marks the result as valid;
                    // the count is below it.
                    GuestAccess::Store<std::uint64_t>(results + 16 * rb, value | (std::uint64_t{1} << 63));
                }
                if (!counted)
                    occlusion_counter += 0x2FFFFFF;
            }
            break;
        }
        case PM4Value(PM4ItOpcode::EventWriteEop):
            if (rasterizer == nullptr) {
                SignalEop(body);
            } else if (rasterizer->RunInOrder(RunEventWriteEop, header, 24, kNoPipedEventsBit)) {
                NotePendingFences(header);
            }
            break;
        case PM4Value(PM4ItOpcode::EventWriteEos):
            if (rasterizer != nullptr && rasterizer->RunInOrder(RunEventWriteEos, header, 20, kNoPipedEventsBit)) {
                // The fence is noted as pending only if it was queued; that note is what lets a
                // later WaitRegMem go on early.
                NotePendingFences(header);
            }
            break;
        case PM4Value(PM4ItOpcode::DmaData): {
            if (body[4] == 0x3022C || rasterizer == nullptr) {
                break;
            }
            const bool queued = rasterizer->RunInOrder(RunDmaData, header, 28, kPipeFilteredDraws);
            const std::uint32_t dst_sel = (body[1] >> 20) & 3;
            // Destination selects 0 and 3 are the memory ones, so only they have a range to note.
            // The length is the low 21 bits of body[6], the destination address body[4] and
            // body[5].
            if (queued && (dst_sel == 0 || dst_sel == 3)) {
                rasterizer->NotePendingGpuWrite((std::uint64_t{body[5]} << 32) | body[4], body[6] & 0x1FFFFF);
            }
            break;
        }
        case PM4Value(PM4ItOpcode::Rewind):
            if (rasterizer != nullptr) {
                while (!RewindReleased(body)) {
                    co_await Suspend{2};
                }
            }
            break;
        case PM4Value(PM4ItOpcode::SetContextReg):
            // `dcb` has not been advanced yet, so its element 0 is this packet's header. NoteHints
            // measures its distances from there.
            NoteHints(header, dcb);
            break;
        case PM4Value(PM4ItOpcode::SetShReg): {
            const std::uint32_t offset = body[1] & 0xFFFF;
            if (offset >= ComputeShOffsetFirst && offset <= ComputeShOffsetLast) {
                // The count of a register packet is the number of registers it writes, as the
                // offset takes up the one extra body dword. The values start at body[2].
                ASSERT(count <= ComputeBlockDwords);
                WriteComputeBlock(queues[0].cs_state, offset, &body[2], count);
            }
            break;
        }
        case PM4ExtraOpcode::IncrementDeCounter:
            // WaitOnCeCounter passes once the constant engine's count is above this one: CE 2 with
            // DE 1 goes through, CE 1 with DE 1 resumes the constant engine first.
            ++de_counter;
            break;
        case PM4ExtraOpcode::WaitOnCeCounter:
            // A resume runs the constant engine until it ends or waits for this engine; while this one waits it
            // cannot count on, so another resume would change nothing. Still not past, the two engines wait for
            // each other: this one goes on rather than hold the thread.
            if (ce_task && !ce_task.Done() && ce_counter <= de_counter) {
                ce_task.Resume();
                if (!ce_task.Done() && ce_counter <= de_counter) {
                    LOG_WARNING("Render", "draw and constant engines wait for each other (CE {}, DE {}); the draw "
                                          "engine goes on",
                                ce_counter, de_counter);
                }
            }
            break;
        case PM4ExtraOpcode::GetLodStats:
            LOG_WARNING("Render.Vulkan", "Unimplemented IT_GET_LOD_STATS");
            break;
        // These need no more work here: what they set has been applied before the switch, or they
        // ask for nothing that this walk does.
        case PM4Value(PM4ItOpcode::ClearState): case PM4Value(PM4ItOpcode::IndexBufferSize):
        case PM4Value(PM4ItOpcode::IndexBase): case PM4Value(PM4ItOpcode::ContextControl):
        case PM4Value(PM4ItOpcode::IndexType): case PM4Value(PM4ItOpcode::NumInstances):
        case PM4Value(PM4ItOpcode::PfpSyncMe): case PM4Value(PM4ItOpcode::AcquireMem):
        case PM4Value(PM4ItOpcode::SetConfigReg): case PM4Value(PM4ItOpcode::SetUconfigReg):
            break;
        default:
            UNREACHABLE_MSG("Unknown PM4 type 3 opcode {:#x} with count {}", op, count + 1);
        }
        // `advance` is normally the packet's own length, but CondExec may have added the dwords it
        // skips.
        dcb = NextPacket(dcb, advance);
    }

    if (ce_task) {
        // Nothing counts the draw engine on once its buffer has ended: a constant engine still waiting for it is
        // released rather than left to hold the thread.
        if (!ce_task.Done()) {
            // One ordinary resume comes first, because the constant engine may only have been
            // behind and can now finish. The warning and the forced release are for one that is
            // still stuck afterwards.
            ce_task.Resume();
        }
        if (!ce_task.Done()) {
            LOG_WARNING("Render", "constant engine still waiting for the draw engine at the end of its DCB; released");
            ce_released = true;
            while (!ce_task.Done()) {
                ce_task.Resume();
            }
            // The flag is lowered again so that the next submission's constant engine waits as
            // usual.
            ce_released = false;
        }
        ce_task.Reset();
    }
    if (sequence != NoSequence && rasterizer != nullptr) {
        rasterizer->RetireSubmission();
    }
    // Pairs with BeginSubmission, and comes after the last NextDraw of this buffer.
    if (preparation != nullptr) {
        preparation->EndSubmission();
    }
    if (sequence != NoSequence && ZeltorStats::enabled) {
        ZeltorStats::submissions.fetch_add(1, std::memory_order_relaxed);
    }
}

void Liverpool::NoteHints(const PM4Header* header, std::span<const std::uint32_t> dcb) {
    const std::uint32_t offset = header->Body(1) & 0xFFFF;
    const std::uint32_t count = header->Count();
    const std::uint32_t words = header->NumWords();
    // The hint is the payload of the one-dword Nop `at` dwords from the packet's header.
    const auto hint = [&](std::uint32_t at, const char* what) {
        // Both the Nop and its payload dword must lie inside the buffer, hence `at + 1`. A setup
        // sequence of the expected length without its hint stops rather than picking up an
        // unrelated dword.
        ASSERT_MSG(at + 1 < dcb.size() && dcb[at] == NopHint, "NOP hint is missing in {} setup sequence", what);
        return dcb[at + 1];
    };
    if (offset == 0x10) {
        // An eight-register write is ten dwords long, so the Nop looked for at 22 is not directly
        // behind it but 12 dwords further on. Any other length at this offset clears the hint, so
        // none survives from an earlier depth target.
        db_hint = count == 8 ? hint(22, "DB") : 0;
        return;
    }
    if (offset < 0x318 || offset >= 0x318 + 15 * 8) {
        return;
    }
    // Each of the eight colour targets has 15 consecutive registers. Offset 0x327 is 15 past the
    // first, so target 1, register 0; offset 0x32E is 22 past it, so target 1, register 7.
    const std::uint32_t target = (offset - 0x318) / 15;
    const std::uint32_t reg = (offset - 0x318) % 15;
    if (reg == 0) {
        // Only writes of 11, 13 or 14 registers from a target's first one are followed directly by
        // a hint Nop. Other lengths reset the hint to 0.
        cb_hints[target] = count == 11 || count == 13 || count == 14 ? hint(words, "CB") : 0;
    } else if (reg == 7 && count == 4) {
        // A four-register write from register 7 replaces the hint as well. Writes that start
        // elsewhere in the target, or at register 7 with another length, leave the old hint in
        // place.
        cb_hints[target] = hint(words, "CB");
    }
}

}  // namespace AmdGpu
