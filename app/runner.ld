/* The sections of runner.exe and of the programs built on its start-up
   (both machines), in place of ld's default script, which gives every kind
   of data a section of its own.

   A PE image's headers end with one 40-byte header per section and are
   padded to the file alignment, 512 bytes: with more than three sections
   they take 1024. And each section is padded to 512 bytes in the file. So
   the code, the read-only data and the import tables share one section,
   .text, executable and read-only. The loader writes the import address
   table all the same: it makes the table writable while it binds it
   (Windows and Wine alike; the data directory says where the table is).
   The resources and the base relocations keep sections of their own: ld
   fills in their data directory entries from the sections of those names.

   runner.exe has no writable data (nothing in .data or .bss), so these
   three are all its sections. Other programs' writable data goes to .data.
   Sections that no rule here names (static constructors, exception
   tables: runner.exe has none) become sections of their own. */
SECTIONS
{
  . = SIZEOF_HEADERS;
  . = ALIGN(__section_alignment__);
  .text __image_base__ + (__section_alignment__ < 0x1000 ? . : __section_alignment__) :
  {
    *(.text)
    *(SORT(.text$*))
    *(.text.*)

    . = ALIGN(8);
    *(.rdata)
    *(SORT(.rdata$*))
    /* x86-64 unwind data; the table of functions, .pdata, is below. */
    KEEP (*(.xdata*))

    /* The import tables, in the order that the import libraries expect:
       the directory, closed by an empty entry, then per DLL the names'
       table, the address table and the names. */
    . = ALIGN(8);
    __runner_import_directory = .;
    KEEP (SORT(*)(.idata$2))
    KEEP (SORT(*)(.idata$3))
    LONG (0); LONG (0); LONG (0); LONG (0); LONG (0);
    __runner_import_directory_end = .;
    . = ALIGN(8);
    KEEP (SORT(*)(.idata$4))
    __runner_address_table = .;
    __IAT_start__ = .;
    KEEP (SORT(*)(.idata$5))
    __IAT_end__ = .;
    __runner_address_table_end = .;
    KEEP (SORT(*)(.idata$6))
    KEEP (SORT(*)(.idata$7))
  }
  /* Where the import directory and the address table lie. ld takes the
     directory's entry from the section named .idata, which this image has
     not; in its place it reads these four symbols (relative addresses):
     the directory's start and end, and the address table's. */
  ".idata$2" = __runner_import_directory - __image_base__;
  ".idata$4" = __runner_import_directory_end - __image_base__;
  ".idata$5" = __runner_address_table - __image_base__;
  ".idata$6" = __runner_address_table_end - __image_base__;

  .data BLOCK(__section_alignment__) :
  {
    *(.data)
    *(.data2)
    *(SORT(.data$*))
    *(.bss)
    *(COMMON)
  }
  /* x86-64: the exception directory's entry is taken from this name. */
  .pdata BLOCK(__section_alignment__) :
  {
    KEEP (*(.pdata*))
  }
  /DISCARD/ :
  {
    *(.debug$S)
    *(.debug$T)
    *(.debug$F)
    *(.drectve)
    *(.note.GNU-stack)
    *(.gnu.lto_*)
  }
  .rsrc BLOCK(__section_alignment__) : SUBALIGN(4)
  {
    KEEP (*(.rsrc))
    KEEP (*(.rsrc$*))
  }
  .reloc BLOCK(__section_alignment__) :
  {
    *(.reloc)
  }
}
