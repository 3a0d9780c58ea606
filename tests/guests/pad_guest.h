/* The pad calls of the pad guests and one line per pad record:
 * "pad: buttons=0x... lx=.. ly=.. rx=.. ry=.. l2=.. r2=.. touches=n x=.. y=.. ay=<acceleration y × 1000>". */
#ifndef ZELTOR_PAD_GUEST_H
#define ZELTOR_PAD_GUEST_H

#include "guest.h"

/* The layout must match what scePadReadState writes. The zero arrays hold the later fields in
   place: touch_count is at byte 52, touches at 60 and timestamp at 80. */
struct pad_record {
    uint32_t buttons;
    /* Left x, left y, right x, right y, in the order pad_print shows them. */
    uint8_t sticks[4];
    uint8_t l2, r2;
    uint8_t zero0[2];
    float orientation[4];
    float acceleration[3];
    float angular_velocity[3];
    uint8_t touch_count;
    uint8_t zero1[7];
    struct {
        uint16_t x, y;
        uint8_t id;
        uint8_t zero[3];
    } touches[2];
    uint8_t connected;
    uint8_t zero2[3];
    uint64_t timestamp;
    uint8_t zero3[16];
    uint8_t connected_count;
    uint8_t zero4[15];
};
_Static_assert(sizeof(struct pad_record) == 120, "the pad record is 120 bytes");

ZELTOR_IMPORT_FUNC(int32_t, scePadInit, (void));
ZELTOR_IMPORT_FUNC(int32_t, scePadOpen, (int32_t user, int32_t type, int32_t index, const void* parameter));
ZELTOR_IMPORT_FUNC(int32_t, scePadReadState, (int32_t handle, struct pad_record* record));

static void pad_field(struct guest_line* line, const char* label, uint64_t v) {
    guest_line_add(line, label);
    guest_line_add_u64(line, v);
}

static __attribute__((noinline, unused)) void pad_print(const struct pad_record* r) {
    struct guest_line line;
    line.length = 0;
    guest_line_add(&line, "pad: buttons=");
    guest_line_add_hex(&line, r->buttons);
    pad_field(&line, " lx=", r->sticks[0]);
    pad_field(&line, " ly=", r->sticks[1]);
    pad_field(&line, " rx=", r->sticks[2]);
    pad_field(&line, " ry=", r->sticks[3]);
    pad_field(&line, " l2=", r->l2);
    pad_field(&line, " r2=", r->r2);
    pad_field(&line, " touches=", r->touch_count);
    /* Without a touch, x and y print as 0, whatever the record holds there. */
    pad_field(&line, " x=", r->touch_count ? r->touches[0].x : 0);
    pad_field(&line, " y=", r->touch_count ? r->touches[0].y : 0);
    /* Adding 0.5 before the cast rounds to the nearest whole number: 0.9996 gives 1000.1 and
       prints 1000. The line takes unsigned numbers only, so a negative acceleration prints as 0. */
    const float ay = r->acceleration[1] * 1000.0f + 0.5f;
    pad_field(&line, " ay=", ay > 0 ? (uint64_t)ay : 0);
    guest_line_write(&line);
}

/* Initialises the pad library before opening; the returned handle is what scePadReadState takes. */
static __attribute__((unused)) int32_t pad_start(void) {
    scePadInit();
    return scePadOpen(1, 0, 0, 0);
}

#endif
