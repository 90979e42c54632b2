/* The code that runs from the start to the first prompt, packed together at
   the front of the code. The kernel maps the program's code around each page
   that is first touched, 64 KiB at a time, so the first prompt finds resident
   every such span that holds one function the start ran: spread through the
   whole file, those were nearly all of the code. Packed, they are a few spans,
   and the code that only later steps run (the files, the write step, the
   number conversions, the C library's loading of shared objects) stays
   unread. What is listed here is only placed first; a function that is
   missing from the list (or a name that no longer exists) changes nothing but
   where it lies. The list holds the program's own files that the start goes
   through and the C and C++ libraries' members it ran, found by running the
   program up to its first prompt with each executed address recorded
   (valgrind --tool=lackey --trace-mem=yes) and on the machine itself (the page
   faults, perf record -e exceptions:page_fault_user), with the string
   functions' variants for other processors beside those this one takes. */
SECTIONS
{
  .text.start : {
    *(.text.startup .text.startup.*)
    /* The program's own, without the cold parts of its functions. */
    *libtallygen_runner.a:runner.cpp.o(.text .text._Z*)
    *main.cpp.o(.text .text._Z*)
    *libtallygen_runner.a:end_list.cpp.o(.text .text._Z*)
    *libtallygen_app.a:dialogue.cpp.o(.text .text._Z*)
    *libtallygen_console.a:console.cpp.o(.text .text._Z*)
    *libtallygen_console.a:screen.cpp.o(.text .text._Z*)
    *libtallygen_console.a:print.cpp.o(.text .text._Z*)
    *libtallygen_console.a:input_statement.cpp.o(.text .text._Z*)
    *libtallygen_console.a:line_editor.cpp.o(.text .text._Z*)
    *libtallygen_console.a:redirected_input.cpp.o(.text .text._Z*)
    *libtallygen_core.a:stop.cpp.o(.text .text._Z*)
    *libtallygen_platform.a:process.cpp.o(.text .text._Z*)
    *libtallygen_platform.a:ending.cpp.o(.text .text._Z*)
    *libtallygen_platform.a:terminal.cpp.o(.text .text._Z*)
    *libtallygen_platform.a:terminal_io.cpp.o(.text .text._Z*)
    *libtallygen_platform.a:keyboard.cpp.o(.text .text._Z*)
    *libtallygen_platform.a:row_change.cpp.o(.text .text._Z*)
    *libtallygen_platform.a:cp437.cpp.o(.text .text._Z*)
    /* The C and C++ libraries. */
    *rcrt1.o(.text)
    *crtbeginS.o(.text)
    *libstdc++.a:del_ops.o(.text._ZdlPvm)
    *libstdc++.a:new_op.o(.text._Znwm)
    *libstdc++.a:chrono.o(.text._ZNSt6chrono3_V212steady_clock3nowEv)
    *libstdc++.a:del_op.o(.text._ZdlPv)
    *libm*.a:s_nearbyintf.o(.text)
    *libm*.a:s_floor.o(.text)
    *libc.a:libc-start.o(.text)
    *libc.a:libc-tls.o(.text)
    *libc.a:errno-loc.o(.text)
    *libc.a:bsd-_setjmp.o(.text)
    *libc.a:sigaction.o(.text)
    *libc.a:libc_sigaction.o(.text)
    *libc.a:sigprocmask.o(.text)
    *libc.a:sigaltstack.o(.text)
    *libc.a:sigempty.o(.text)
    *libc.a:sigaddset.o(.text)
    *libc.a:sigdelset.o(.text)
    *libc.a:sigismem.o(.text)
    *libc.a:cxa_atexit.o(.text)
    *libc.a:getenv.o(.text)
    *libc.a:getrandom.o(.text)
    *libc.a:pthread_sigmask.o(.text)
    *libc.a:malloc.o(.text)
    *libc.a:memchr.o(.text)
    *libc.a:memcmp.o(.text)
    *libc.a:memcpy.o(.text)
    *libc.a:memmove.o(.text)
    *libc.a:mempcpy.o(.text)
    *libc.a:memset.o(.text)
    *libc.a:rawmemchr.o(.text)
    *libc.a:stpcpy.o(.text)
    *libc.a:strcasecmp_l.o(.text)
    *libc.a:strchr.o(.text)
    *libc.a:strchrnul.o(.text)
    *libc.a:strcmp.o(.text)
    *libc.a:strcpy.o(.text)
    *libc.a:strcspn.o(.text)
    *libc.a:strdup.o(.text)
    *libc.a:strlen.o(.text)
    *libc.a:strncmp.o(.text)
    *libc.a:strstr.o(.text)
    *libc.a:memchr-avx2.o(.text.avx)
    *libc.a:memchr-evex.o(.text.evex)
    *libc.a:memcmp-avx2-movbe.o(.text.avx)
    *libc.a:memcmp-evex-movbe.o(.text.evex)
    *libc.a:memmove-avx-unaligned-erms.o(.text.avx)
    *libc.a:memmove-evex-unaligned-erms.o(.text.evex)
    *libc.a:memset-avx2-unaligned-erms.o(.text.avx)
    *libc.a:memset-evex-unaligned-erms.o(.text.evex)
    *libc.a:strchr-avx2.o(.text.avx)
    *libc.a:strchr-evex.o(.text.evex)
    *libc.a:strcmp-avx2.o(.text.avx)
    *libc.a:strcmp-evex.o(.text.evex)
    *libc.a:strcspn-sse4.o(.text.sse4.2)
    *libc.a:strlen-avx2.o(.text.avx)
    *libc.a:strlen-evex.o(.text.evex)
    *libc.a:strncmp-avx2.o(.text.avx)
    *libc.a:strncmp-evex.o(.text.evex)
    *libc.a:clock_gettime.o(.text)
    *libc.a:read.o(.text)
    *libc.a:write.o(.text)
    *libc.a:pipe2.o(.text)
    *libc.a:isatty.o(.text)
    *libc.a:poll.o(.text)
    *libc.a:tcsetattr.o(.text)
    *libc.a:tcgetattr.o(.text)
    *libc.a:getrlimit64.o(.text)
    *libc.a:brk.o(.text)
    *libc.a:sbrk.o(.text)
    *libc.a:ioctl.o(.text)
    *libc.a:mprotect.o(.text)
    *libc.a:init-misc.o(.text)
    *libc.a:memcpy_chk-nonshared.o(.text)
    *libc.a:memmove_chk-nonshared.o(.text)
    *libc.a:dl-debug.o(.text)
    *libc.a:dl-find_object.o(.text)
    *libc.a:dl-tls.o(.text)
    *libc.a:dl-tls_init_tp.o(.text)
    *libc.a:dl-tunables.o(.text)
    *libc.a:dl-early_allocate.o(.text)
    *libc.a:dl-reloc-static-pie.o(.text)
    *libc.a:dl-support.o(.text)
    *libc.a:libc_early_init.o(.text)
    *libc.a:init-first.o(.text)
    *libc.a:ctype-info.o(.text)
    *libc.a:setjmp.o(.text)
    *libc.a:sigjmp.o(.text)
    *libc.a:elision-conf.o(.text)
    *libc.a:pthread_mutex_conf.o(.text)
    *libc.a:stpncpy.o(.text)
    *libc.a:strnlen.o(.text)
    *libc.a:strrchr.o(.text)
    *libc.a:strrchr-avx2.o(.text.avx)
    *libc.a:strrchr-evex.o(.text.evex)
    *libc.a:wcslen.o(.text)
    *libc.a:wcsnlen.o(.text)
    *libc.a:dl-load.o(.text)
    *libc.a:dl-origin.o(.text)
    *libc.a:dl-reloc.o(.text)
    *libc.a:strsep.o(.text)
    *libc.a:strspn.o(.text)
    *libc.a:wmemchr.o(.text)
    *libc.a:wmemset.o(.text)
    *libc.a:dl-object.o(.text)
    *libc.a:dl-lookup.o(.text)
    *libc.a:pthread_mutex_lock.o(.text)
    *libc.a:pthread_mutex_unlock.o(.text)
    *libc.a:dl-setup_hash.o(.text)
  }
}
INSERT BEFORE .text;

/* Zeros that the start does not touch, after the rest: the signal stack, the
   actions found before the handlers, the scan's block, the files' handles and
   the C library's thread keys. Between the small states that
   the start writes they would spread them over more pages, each a page fault
   (about 3 us here) when first written. */
SECTIONS
{
  .bss.untouched (NOLOAD) : {
    *(.bss._ZN8tallygen8platform12_GLOBAL__N_115alternate_stackE)
    *(.bss._ZN8tallygen8platform12_GLOBAL__N_113found_actionsE)
    *(.bss._ZZN8tallygen5files13find_text_end*)
    *libtallygen_platform.a:os_files.cpp.o(.bss.*)
    *libc.a:pthread_keys.o(.bss .bss.*)
  }
}
INSERT AFTER .bss;
