/* Layout of a test guest image: code at offset 0, then read-only data with the dynamic tables, then the
 * TLS template and the writable data, each part on its own 16 KiB boundary as on the console. */
PHDRS
{
  text PT_LOAD FLAGS(5);      /* R E */
  rodata PT_LOAD FLAGS(4);    /* R */
  data PT_LOAD FLAGS(6);      /* R W */
  tls PT_TLS FLAGS(4);
  dynamic PT_DYNAMIC FLAGS(6);
}

SECTIONS
{
  . = 0;
  .text : {
    *(.text.unlikely .text.*_unlikely .text.unlikely.*)
    *(.text.startup .text.startup.*)
    *(.text.hot .text.hot.*)
    *(.text .text.*)
  } :text
  .plt : { *(.plt) *(.plt.got) *(.plt.sec) } :text

  . = ALIGN(0x4000);
  .rodata : { *(.rodata .rodata.*) } :rodata
  .dynsym : { *(.dynsym) } :rodata
  .dynstr : { *(.dynstr) } :rodata
  .gnu.hash : { *(.gnu.hash) } :rodata
  .hash : { *(.hash) } :rodata
  .gnu.version : { *(.gnu.version) } :rodata
  .gnu.version_r : { *(.gnu.version_r) } :rodata
  .rela.dyn : { *(.rela.init) *(.rela.text .rela.text.*) *(.rela.rodata .rela.rodata.*)
                *(.rela.data.rel.ro .rela.data.rel.ro.*) *(.rela.got) *(.rela.data .rela.data.*)
                *(.rela.tdata .rela.tdata.*) *(.rela.tbss .rela.tbss.*) *(.rela.bss .rela.bss.*)
                *(.rela.ifunc) } :rodata
  .rela.plt : { *(.rela.plt) *(.rela.iplt) } :rodata

  . = ALIGN(0x4000);
  .tdata : { *(.tdata .tdata.*) } :data :tls
  .tbss : { *(.tbss .tbss.*) } :data :tls
  .dynamic : { *(.dynamic) } :data :dynamic
  .got : { *(.got) *(.igot) } :data
  .got.plt : { *(.got.plt) *(.igot.plt) } :data
  .data : {
    *(.data.rel.ro.local .data.rel.ro.local.*) *(.data.rel.ro .data.rel.ro.*)
    *(.data.rel.local .data.rel.local.*) *(.data.rel .data.rel.*)
    *(.data .data.*)
  } :data
  .bss : { *(.dynbss) *(.bss .bss.*) *(COMMON) } :data

  /DISCARD/ : { *(.interp) *(.note .note.*) *(.comment) *(.eh_frame .eh_frame_hdr .eh_frame.*) }
}
