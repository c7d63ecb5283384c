#!/usr/bin/env python3
"""Checks of velquorn-cpuinfo as a program, run by CTest.

  round-trip      record this machine, replay the file: the CPUID members of
                  the replayed report are those of the live one
  module          the tool's live report and feature answers against the
                  module's (through ctypes, or a program that loads it)
  same-as-replay  --replay FILE prints the bytes that cpuid-replay FILE prints,
                  over the recorded processors
  statuses        exit statuses, outputs and messages of the program

Exit status: 0 passed, 1 failed, 77 skipped (the reason is printed).
"""
import argparse
import concurrent.futures
import ctypes
import json
import os
import re
import shutil
import subprocess
import sys

from report_checks import (CPUID_MEMBERS, SKIP, Failure, check_printed_report, parse_report,
                           program_lines, replay_files, run)


LEVELS = ["x86-64", "x86-64-v2", "x86-64-v3", "x86-64-v4"]
# What --uarch may answer, and the words of --march (GCC 16.1's, and the levels).
UARCH = set("""i486 P5 Lakemont P6 Pentium-M NetBurst Core Penryn Nehalem Westmere SandyBridge
IvyBridge Haswell Broadwell Skylake PalmCove SunnyCove WillowCove CypressCove GoldenCove RaptorCove
RedwoodCove LionCove CougarCove PantherCove CoyoteCove Bonnell Saltwell Silvermont Airmont Goldmont
GoldmontPlus Tremont Gracemont Crestmont Skymont Darkmont ArcticWolf KnightsLanding KnightsMill
Am486 K5 K6 GeodeGX K7 K8 K10 Bobcat Jaguar Puma Bulldozer Piledriver Steamroller Excavator Zen
Zen+ Zen2 Zen3 Zen3+ Zen4 Zen4c Zen5 Zen5c Zen6 Zen6c Dhyana WinChipC6 WinChip2 Samuel Samuel2 Ezra
Nehemiah Esther Isaiah CNS ZhangJiang Lujiazui Yongfeng Shijidadao 6x86 6x86MX MediaGX Crusoe
Efficeon mP6 Vortex86 unknown""".lower().replace("-", "").split())
MARCH = set("""i386 i486 i586 i686 pentium pentium-mmx pentiumpro pentium2 pentium3 pentium-m pentium4
prescott nocona x86-64 x86-64-v2 x86-64-v3 x86-64-v4 core2 nehalem westmere sandybridge ivybridge
haswell broadwell skylake skylake-avx512 cascadelake cooperlake cannonlake icelake-client
icelake-server rocketlake tigerlake sapphirerapids alderlake arrowlake arrowlake-s pantherlake
novalake graniterapids graniterapids-d diamondrapids bonnell silvermont goldmont goldmont-plus
tremont sierraforest grandridge clearwaterforest geode k6 k6-3 athlon athlon-4 k8 k8-sse3 amdfam10
btver1 btver2 bdver1 bdver2 bdver3 bdver4 znver1 znver2 znver3 znver4 znver5 znver6 lujiazui
yongfeng shijidadao""".split())

# --flags of recorded processors of five eras and vendors: a Centaur Samuel,
# whose stray FMA and XOP bits go with AVX (no OSXSAVE), a K8, a Haswell, a
# Zen 4 and a hybrid Raptor Lake.
FLAGS = {
    "CentaurHauls0000660_C5A_Samuel_CPUID.cpuid":
        "fpu de tsc msr mce cx8 mtrr pge mmx 3dnow dtes64 est tm2 ssse3 cid sdbg xtpr sse4_2 "
        "x2apic movbe tsc_deadline_timer rdrand hypervisor svm extapic misalignsse "
        "3dnowprefetch osvw ibs skinit tbm topoext perfctr_nb",
    "AuthenticAMD0020FC2_K8_Palermo_CPUID.cpuid":
        "fpu vme de pse tsc msr pae mce cx8 apic sep mtrr pge mca cmov pat pse36 clflush mmx "
        "fxsr sse sse2 syscall nx mmxext fxsr_opt lm 3dnowext 3dnow pni lahf_lm",
    "GenuineIntel00306C3_Haswell_CPUID.cpuid":
        "fpu vme de pse tsc msr pae mce cx8 apic sep mtrr pge mca cmov pat pse36 clflush dts "
        "acpi mmx fxsr sse sse2 ss ht tm pbe nx pdpe1gb rdtscp lm aperfmperf pni pclmulqdq "
        "dtes64 monitor ds_cpl vmx smx est tm2 ssse3 sdbg fma cx16 xtpr pdcm pcid sse4_1 sse4_2 "
        "x2apic movbe popcnt tsc_deadline_timer aes xsave avx f16c rdrand lahf_lm abm epb "
        "fsgsbase tsc_adjust bmi1 avx2 smep bmi2 erms invpcid xsaveopt dtherm arat pln pts",
    "AuthenticAMD0A60F12_K19_Raphael_01_CPUID.cpuid":
        "fpu vme de pse tsc msr pae mce cx8 apic sep mtrr pge mca cmov pat pse36 clflush mmx "
        "fxsr sse sse2 ht syscall nx mmxext fxsr_opt pdpe1gb rdtscp lm amd_lbr_v2 aperfmperf "
        "pni pclmulqdq monitor ssse3 fma cx16 sse4_1 sse4_2 x2apic movbe popcnt aes xsave avx "
        "f16c rdrand lahf_lm cmp_legacy svm extapic cr8_legacy abm sse4a misalignsse "
        "3dnowprefetch osvw ibs skinit wdt tce topoext perfctr_core perfctr_nb bpext "
        "perfctr_llc mwaitx cpb cat_l3 cdp_l3 hw_pstate mba perfmon_v2 fsgsbase bmi1 avx2 smep "
        "bmi2 erms invpcid cqm rdt_a avx512f avx512dq rdseed adx smap avx512ifma clflushopt "
        "clwb avx512cd sha_ni avx512bw avx512vl xsaveopt xsavec xgetbv1 xsaves cqm_llc "
        "cqm_occup_llc cqm_mbm_total cqm_mbm_local avx512_bf16 clzero irperf xsaveerptr rdpru "
        "wbnoinvd cppc arat npt lbrv svm_lock nrip_save tsc_scale vmcb_clean flushbyasid "
        "decodeassists pausefilter pfthreshold avic v_vmsave_vmload vgif x2avic v_spec_ctrl "
        "vnmi avx512vbmi umip pku avx512_vbmi2 gfni vaes vpclmulqdq avx512_vnni avx512_bitalg "
        "avx512_vpopcntdq rdpid overflow_recov succor smca fsrm flush_l1d sme",
    "GenuineIntel00B0671_RaptorLake_01_CPUID.cpuid":
        "fpu vme de pse tsc msr pae mce cx8 apic sep mtrr pge mca cmov pat pse36 clflush dts "
        "acpi mmx fxsr sse sse2 ss ht tm pbe nx pdpe1gb rdtscp lm aperfmperf pni pclmulqdq "
        "dtes64 monitor ds_cpl vmx smx est tm2 ssse3 sdbg fma cx16 xtpr pdcm pcid sse4_1 sse4_2 "
        "x2apic movbe popcnt tsc_deadline_timer aes xsave avx f16c rdrand lahf_lm abm "
        "3dnowprefetch epb fsgsbase tsc_adjust bmi1 avx2 smep bmi2 erms invpcid rdseed adx smap "
        "clflushopt clwb intel_pt sha_ni xsaveopt xsavec xgetbv1 xsaves avx_vnni dtherm ida "
        "arat pln pts hwp hwp_notify hwp_act_window hwp_epp hwp_pkg_req hfi umip pku waitpkg "
        "gfni vaes vpclmulqdq tme rdpid movdiri movdir64b fsrm md_clear serialize pconfig "
        "arch_lbr ibt flush_l1d arch_capabilities hreset ptwrite",
}

# Extensions that --flags names and Linux 6.12 does not show.
NEWER_FLAGS = set("sha512 sm3 sm4 cmpccxadd amx_fp16 hreset avx_ifma movrs avx_vnni_int8 "
                  "avx_ne_convert amx_complex avx_vnni_int16 prefetchi user_msr avx10_1 avx10_2 "
                  "apx_f uintr ptwrite amx_fp8 amx_tf32 amx_avx512 amx_movrs".split())
# Flags that Linux clears for its own configuration or the firmware's, even
# where CPUID reports them: 5-level paging off, protection keys, SGX, VMX or
# SVM, memory encryption or TSX turned off.
CLEARED_BY_LINUX = set("la57 pku ospke sgx sgx_lc vmx svm sme sev sev_es sev_snp tme hle rtm "
                       "mpx".split())


class Checks:
    """Collects failures; prints one line per check."""

    def __init__(self):
        self.failed = 0

    def check(self, what, problems):
        problems = [p for p in problems if p]
        print(("FAIL " if problems else "ok   ") + what + "".join("\n  " + p for p in problems))
        self.failed += bool(problems)

    def status(self):
        return 1 if self.failed else 0


def tool(args, *words, cpu=None):
    return run(args.emulator, args.tool, *words, cpu=cpu)


def clean(err):
    lines = program_lines(err)
    return f"stderr is not empty: {err!r}" if lines else None


def cmd_round_trip(args):
    checks = Checks()
    os.makedirs(args.work, exist_ok=True)
    path = os.path.join(args.work, "this-machine.cpuid")
    if os.path.exists(path):
        os.remove(path)
    status, out, err = tool(args, "--record", path)
    # The replay below loads the file with the replay loader, which rejects
    # a malformed line or a pair listed twice.
    checks.check("--record FILE writes the file", [
        status != 0 and f"exit status {status}", out and f"stdout {out!r}", clean(err),
        not os.path.isfile(path) and "no file"])
    if not os.path.isfile(path):
        return 1
    reports = {}
    for name, words in (("live", []), ("replayed", ["--replay", path])):
        status, out, err = tool(args, *words)
        try:
            reports[name] = check_printed_report(out)
            checks.check(f"{name} report", [status != 0 and f"exit status {status}", clean(err)])
        except Failure as failure:
            checks.check(f"{name} report", [str(failure)])
    if len(reports) == 2:
        checks.check("the replayed report has the live report's CPUID members", [
            f"{k}: live {reports['live'][k]!r}, replayed {reports['replayed'][k]!r}"
            for k in CPUID_MEMBERS if reports["live"][k] != reports["replayed"][k]])

    flags = {}
    for name, words in (("live", []), ("replayed", ["--replay", path])):
        status, out, err = tool(args, *words, "--flags")
        checks.check(f"{name} --flags", [status != 0 and f"exit status {status}", clean(err)])
        flags[name] = out.split()
    checks.check("the record replays to the live --flags", [
        flags["live"] != flags["replayed"] and f"{flags}"])
    shown = [l for l in open("/proc/cpuinfo") if l.startswith("flags")] \
        if os.path.isfile("/proc/cpuinfo") and not args.emulator else []
    if shown:
        # Linux's names that --flags lacks must be unknown to --has: its own
        # words (synthetic, or derived from CPUID bits like ibrs and ssbd).
        linux = shown[0].split(":", 1)[1].split()
        known = [n for n in linux if n not in flags["live"] and tool(args, "--has", n)[0] != 2]
        missing = set(flags["live"]) - set(linux) - NEWER_FLAGS - CLEARED_BY_LINUX
        checks.check("live --flags and /proc/cpuinfo's flags agree", [
            known and f"in /proc/cpuinfo, known, not listed: {known}",
            missing and f"listed, not in /proc/cpuinfo: {sorted(missing)}"])
    else:
        print("skip /proc/cpuinfo's flags: none here")

    # Every processor: their record replays to the live groups.
    whole = os.path.join(args.work, "this-machine-all.cpuid")
    status, out, err = tool(args, "--all-cpus", "--record", whole)
    checks.check("--all-cpus --record FILE", [status != 0 and f"exit status {status}", clean(err)])
    groups = {}
    for name, words in (("live", []), ("replayed", ["--replay", whole])):
        status, out, err = tool(args, *words, "--all-cpus")
        checks.check(f"{name} --all-cpus", [status != 0 and f"exit status {status}", clean(err)])
        groups[name] = [(g["cpus"], g["uarch"], g["march"]) for g in json.loads(out)] \
            if status == 0 else None
    checks.check("the record of every processor replays to the live groups and answers", [
        groups["live"] != groups["replayed"] and f"{groups}"])

    # --cpu N: the recording names the processor it was held on.
    cpu = max(os.sched_getaffinity(0)) if not args.emulator else 0
    status, out, err = tool(args, "--cpu", str(cpu), "--record")
    checks.check(f"--cpu {cpu} --record names logical processor {cpu}", [
        status != 0 and f"exit status {status}", clean(err),
        f"# Logical processor: {cpu}\n" not in out and "the header names another processor"])
    return checks.status()


def module_answers(args, names):
    """The module's report and its answer for each name."""
    if args.module:
        lib = ctypes.CDLL(os.path.abspath(args.module))
        lib.cpuinfo_get_json.restype = ctypes.c_char_p
        lib.cpuinfo_has_feature.argtypes = [ctypes.c_char_p]
        report = parse_report(lib.cpuinfo_get_json().decode("latin-1"))
        return report, {n: lib.cpuinfo_has_feature(n.encode()) for n in names}
    status, out, err = run(args.emulator, args.report_program)
    if status != 0:
        raise Failure(f"{args.report_program}: exit status {status}, stderr {err!r}")
    report = parse_report(out.strip())
    # Without a direct call, the module's answers are what its report lists.
    answers = {n: int(n in report["features"]) for n in names}
    answers.update(hypervisor=report["hypervisor"], x64=report["x64"])
    return report, answers


def cmd_module(args):
    checks = Checks()
    status, out, err = tool(args)
    live = check_printed_report(out)
    status, listing, err = tool(args, "--features")
    # NAME 1, NAME 0, or NAME 0 and the mark of a feature present but not enabled.
    mark = " (present, not enabled by the operating system)"
    lines = [l.replace(mark, " 1", 1).split(" ") for l in listing.splitlines()]
    names = [l[0] for l in lines]
    checks.check("--features: 25 lines of a name and 1 or 0, the levels last", [
        status != 0 and f"exit status {status}", clean(err),
        (len(lines) != 25 or any(len(l) != 2 + (l[-1] == "1" and l[1] == "0") or l[1] not in "01"
                                 for l in lines) or names[-4:] != LEVELS)
        and f"output {listing!r}"])
    lines = [(l[0], l[-1]) for l in lines[:-4]]  # the mark counts as the module's 1
    report, answers = module_answers(args, names[:-4])
    members = CPUID_MEMBERS + ["physical_cores", "logical_cores"]
    checks.check("the tool's live report has the module's CPUID members and core counts", [
        f"{k}: tool {live[k]!r}, module {report[k]!r}" for k in members if live[k] != report[k]])
    checks.check("--features answers as the module does", [
        f"{n}: tool {v}, module {answers[n]}" for n, v in lines if int(v) != answers[n]])
    return checks.status()


def cpuid_base_clock(path):
    """True when the file's leaf 0x16 gives a base clock (else it comes from this machine)."""
    regs = {}
    with open(path) as f:
        for line in f:
            words = line.split("#", 1)[0].split()
            if len(words) == 6:
                regs[(int(words[0], 16), int(words[1], 16))] = [int(w, 16) for w in words[2:]]
    return regs.get((0, 0), [0])[0] >= 0x16 and regs.get((0x16, 0), [0])[0] & 0xFFFF != 0


def sampled(files, sample):
    """`sample` files spread evenly over `files` (all of them for 0)."""
    if not sample or sample >= len(files):
        return files
    return [files[int(i * len(files) / sample)] for i in range(sample)]


def cmd_same_as_replay(args):
    files = replay_files(args.dumps)
    if not files:
        print(f"FAIL: no *.cpuid files in {args.dumps}")
        return 1
    files = sampled(files, args.sample)

    def one(path):
        outs = []
        for program in (args.tool, args.replay_tool):
            words = ["--replay", path] if program == args.tool else [path]
            status, out, err = run(args.emulator, program, *words)
            if status != 0 or program_lines(err):
                return f"{os.path.basename(path)}: {program}: status {status}, stderr {err!r}"
            # The clock is measured on each run; so is the base clock that a
            # file without leaf 0x16 leaves to this machine.
            out = re.sub(r'"current_mhz":-?\d+', '"current_mhz":_', out)
            if not cpuid_base_clock(path):
                out = re.sub(r'"base_mhz":\d+', '"base_mhz":_', out)
            outs.append(out)
        if outs[0] != outs[1]:
            return f"{os.path.basename(path)}:\n    tool         {outs[0]!r}\n    cpuid-replay {outs[1]!r}"
        return None

    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        failures = [f for f in pool.map(one, files) if f]
    for f in failures:
        print("FAIL", f)
    print(f"{len(files) - len(failures)} of {len(files)} recorded processors: "
          "--replay prints the bytes of cpuid-replay")
    return 1 if failures else 0


def cmd_statuses(args):
    """The statuses as the program gives them; cli_tests covers the rules in-process."""
    checks = Checks()
    os.makedirs(args.work, exist_ok=True)
    cyrix = os.path.join(args.dumps, "CyrixInstead0000520_6x86_CPUID.cpuid")
    absent_folder = os.path.join(args.work, "no-such-folder", "x.cpuid")
    multi = os.path.join(os.path.dirname(args.dumps), "multi")
    lakefield, arrow_lake_h, avx2_on_0, knl_two = (os.path.join(multi, n) for n in (
        "GenuineIntel00806A1_Lakefield_CPUID.cpuid", "GenuineIntel00C0652_ArrowLakeH_04_CPUID.cpuid",
        "avx2-on-cpu0-only.cpuid", "knl-avx512-state-on-cpu0-only.cpuid"))
    last_cpu = max(os.sched_getaffinity(0))
    # A Haswell whose operating system saves no AVX state (XCR0: x87 and SSE).
    no_avx_state = os.path.join(args.work, "haswell-no-avx-state.cpuid")
    with open(os.path.join(args.dumps, "GenuineIntel00306C3_Haswell_CPUID.cpuid")) as haswell, \
            open(no_avx_state, "w") as synthetic:
        synthetic.write("# XCR0: 0000000000000003\n" + haswell.read())
    # The Haswell with OSXSAVE (CPUID.1:ECX bit 27) clear, and a Skylake-X
    # whose operating system saves the AVX state but no AVX-512 state.
    no_osxsave, no_avx512_state = (os.path.join(args.work, n) for n in (
        "haswell-no-osxsave.cpuid", "skylake-x-no-avx512-state.cpuid"))
    with open(no_avx_state) as haswell, open(no_osxsave, "w") as synthetic:
        synthetic.write(haswell.read().replace("# XCR0: 0000000000000003\n", "").replace(
            "00000001 00000000 000306c3 00100800 7ffafbff", "00000001 00000000 000306c3 00100800 77fafbff"))
    with open(os.path.join(args.dumps, "GenuineIntel0050654_SkylakeX_CPUID.cpuid")) as skylake, \
            open(no_avx512_state, "w") as synthetic:
        synthetic.write("# XCR0: 0000000000000007\n" + skylake.read())
    not_enabled = r" \(present, not enabled by the operating system\)"
    # A link to a file not yet made, and two links that lead to each other.
    links = os.path.join(args.work, "links")
    shutil.rmtree(links, ignore_errors=True)
    os.makedirs(os.path.join(links, "real"))
    for name, to in (("dangling", "real/nothere"), ("loop", "back"), ("back", "loop")):
        os.symlink(to, os.path.join(links, name))

    def groups(*cpus):  # the --all-cpus array with these groups, in order
        return re.compile(r"\[" + ",".join(
            r'\{"cpus":\[%s\],"x86_64_level":\d,"xcr0":"[0-9a-f]{16}","uarch":"[^"]+",'
            r'"march":"[^"]+","flags":\["fpu"[^]]*\],"report":\{[^{}]*\}\}'
            % ",".join(map(str, c))
            for c in cpus) + r"\]\n\Z")
    # (arguments, status, stdout: None empty / the text it begins with / a
    # pattern it matches, stderr: None empty / a text it holds)
    rows = [
        (["--version"], 0, "velquorn-cpuinfo ", None),
        (["--help"], 0, "usage: velquorn-cpuinfo", None),
        (["--replay", cyrix, "--pretty"], 0, "vendor:         CyrixInstead\nbrand:          Unknown\n",
         None),
        (["--replay", cyrix, "--has", "sse", "--has", "x64"], 1, None, None),
        (["--has", "sse2", "--has", "avx-512"], 2, None, "unknown feature name 'avx-512'"),
        (["--frobnicate"], 2, None, "velquorn-cpuinfo: unknown argument '--frobnicate'\n"
         "Try 'velquorn-cpuinfo --help' for more information."),
        (["--cpu", "4096", "--has", "sse"], 2, None, "logical processor 4096 does not exist"),
        (["--record", absent_folder], 1, None, f"cannot write {absent_folder}"),
        (["--record", f"{links}/dangling"], 0, None, None),
        (["--record", f"{links}/loop"], 1, None, f"cannot write {links}/loop: "),
        (["--replay", f"{links}/real/nothere", "--has", "sse2"], 0, None, None),  # made through
        (["--replay", lakefield, "--all-cpus"], 0, groups([0, 1, 2, 3], [4]), None),
        (["--replay", arrow_lake_h, "--all-cpus"], 0,
         groups([0, 1, 10, 11, 12, 13], range(2, 10), [14, 15]), None),
        (["--replay", arrow_lake_h, "--all-cpus", "--pretty"], 0,
         re.compile(r"(?s).*\n\ncpus  .*\n0-1, 10-13  .*\n2-9  .*\n14-15  [^\n]*\n\Z"), None),
        (["--replay", knl_two, "--all-cpus"], 0, groups([0], [1]), None),
        (["--replay", knl_two, "--all-cpus", "--features"], 0,
         re.compile(r"(?s).*\navx512f 0:1 1:0" + not_enabled + r"\n"), None),
        (["--replay", avx2_on_0, "--all-cpus", "--has", "sse2"], 0, None, None),
        (["--replay", avx2_on_0, "--all-cpus", "--has", "avx2"], 1, None, None),
        (["--replay", avx2_on_0, "--has", "avx2"], 0, None, None),
        (["--replay", avx2_on_0, "--cpu", "1", "--has", "avx2"], 1, None, None),
        # A process held on one processor (the last it may use) sees that one.
        (["--all-cpus"], 0, groups([last_cpu]), None, last_cpu),
        (["--replay", no_avx_state, "--has", "avx2"], 1, None, None),
        (["--replay", no_avx_state, "--has", "x86-64-v2"], 0, None, None),
        (["--replay", no_avx_state, "--pretty"], 0,
         re.compile(r"(?s).* avx2" + not_enabled + r".*\nx86-64 level:      v2\n"
                    r"microarchitecture: Haswell\nGCC -march:        x86-64-v2\n"
                    r"flags:             fpu .*\n\Z"), None),
        (["--replay", no_avx_state, "--features"], 0,
         re.compile(r"(?s).*\nfma 0" + not_enabled + r"\n"), None),
        (["--replay", arrow_lake_h, "--all-cpus", "--flags"], 0,
         re.compile(r"0-1,10-13: fpu .* wbnoinvd .*\n2-9: fpu .* wbnoinvd .*\n14-15: fpu [^\n]*\n\Z"),
         None),
        (["--replay", arrow_lake_h, "--all-cpus", "--pretty"], 0,
         re.compile(r"(?s).*\nflags: .*\n\ncpus .* more flags\n.*\n14-15 .*  none\n\Z"), None),
        # Without the state, what needs it goes, and its dependents with it.
        (["--replay", no_avx_state, "--flags"], 0,
         re.compile(r"(?!.* (avx|avx2|fma|f16c) ).* sse4_2 .* xsave .*\n\Z"), None),
        (["--replay", no_osxsave, "--flags"], 0,
         re.compile(r"(?!.* (avx|avx2|fma|f16c) ).* sse4_2 .* xsave .* bmi2 .*\n\Z"), None),
        (["--replay", no_avx512_state, "--flags"], 0,
         re.compile(r"(?!.*avx512).* fma .* avx .* avx2 .*\n\Z"), None),
        (["--replay", no_avx512_state, "--has", "avx2", "--has", "sha_ni"], 1, None, None),
        (["--replay", no_avx512_state, "--has", "avx2", "--has", "adx"], 0, None, None),
        (["--replay", no_avx512_state, "--has", "avx512bw"], 1, None, None),
        (["--has", "avx512-vnni"], 2, None, "'avx512-vnni'; did you mean 'avx512_vnni'?"),
    ]
    for name, flags in FLAGS.items():
        rows.append((["--replay", os.path.join(args.dumps, name), "--flags"], 0,
                     re.compile(re.escape(flags) + r"\n\Z"), None))
    # The x86-64 level of recorded processors, each level asked with --has.
    for name, level in [("GenuineIntel00006F6_Merom_CPUID.cpuid", 1),
                        ("GenuineIntel00106A1_Nehalem_CPUID.cpuid", 2),
                        ("GenuineIntel00706A8_GoldmontPlus_CPUID.cpuid", 2),  # an Atom: no AVX
                        ("AuthenticAMD0700F01_K16_Kabini2_CPUID.cpuid", 2),  # AVX, MOVBE; no AVX2
                        ("GenuineIntel00306C3_Haswell_CPUID.cpuid", 3),
                        ("GenuineIntel0050654_SkylakeX_CPUID.cpuid", 4),
                        ("AuthenticAMD0A60F12_K19_Raphael_01_CPUID.cpuid", 4)]:
        rows += [(["--replay", os.path.join(args.dumps, name), "--has", n], int(i >= level), None,
                  None) for i, n in enumerate(LEVELS)]
    # The microarchitecture and -march word of recorded processors, one or two per
    # vendor and era, hybrids per core, and AVX-512 state that XCR0 takes away.
    no_avx512_state = os.path.join(args.work, "skylake-x-no-avx512-state.cpuid")
    with open(os.path.join(args.dumps, "GenuineIntel0050654_SkylakeX_CPUID.cpuid")) as skx, \
            open(no_avx512_state, "w") as synthetic:
        synthetic.write("# XCR0: 0000000000000007\n" + skx.read())
    alder_lake, strix_point = (os.path.abspath(os.path.join(multi, n)) for n in (
        "GenuineIntel0090672_AlderLake_01_LC_BC_CPUID.cpuid",
        "AuthenticAMD0B20F40_K20_StrixPoint_06_CPUID.cpuid"))
    for path, words, uarch, march in [
            ("GenuineIntel0000480_486_CPUID.cpuid", [], "i486", "i486"),
            ("CyrixInstead0000520_6x86_CPUID.cpuid", [], "6x86", "pentium"),
            ("AuthenticAMD0000F4A_K8_Clawhammer_CPUID.cpuid", [], "K8", "k8"),
            ("AuthenticAMD0600F12_K15_Zambezi8C_CPUID.cpuid", [], "Bulldozer", "bdver1"),
            ("AuthenticAMD0A60F12_K19_Raphael_01_CPUID.cpuid", [], "Zen 4", "znver4"),
            ("GenuineIntel00106A1_Nehalem_CPUID.cpuid", [], "Nehalem", "nehalem"),
            ("GenuineIntel00506E3_Skylake_CPUID.cpuid", [], "Skylake", "skylake"),
            ("GenuineIntel00506E3_Skylake_CPUID4.cpuid", [], "Skylake", "x86-64-v2"),  # Pentium G4400
            ("GenuineIntel00D0670_BartlettLake_01_CPUID.cpuid", [], "Raptor Cove", "x86-64-v3"),
            ("CentaurHauls00307B2_KX6000_01_CPUID.cpuid", [], "Lujiazui", "lujiazui"),
            ("CentaurHauls00006F2_CNA_Isaiah_CPUID.cpuid", [], "Isaiah", "core2"),
            ("Virtual_CPU_0000F4A_Snap835_CPUID.cpuid", [], "unknown", "i686"),
            (alder_lake, ["--cpu", "0"], "Golden Cove", "alderlake"),
            (alder_lake, ["--cpu", "16"], "Gracemont", "alderlake"),
            (strix_point, ["--cpu", "0"], "Zen 5", "znver5"),
            (strix_point, ["--cpu", "8"], "Zen 5c", "znver5"),
            (strix_point, ["--all-cpus"], "0-7 Zen 5\n8-23 Zen 5c", "0-23 znver5"),
            (no_avx512_state, [], "Skylake", "x86-64-v3")]:
        rows += [(["--replay", os.path.join(args.dumps, path), *words, "--uarch"], 0, uarch + "\n",
                  None),
                 (["--replay", os.path.join(args.dumps, path), *words, "--march"], 0, march + "\n",
                  None)]
    # This machine's levels as glibc's dynamic loader (2.33 and later) finds them.
    loader = "/lib64/ld-linux-x86-64.so.2"
    listing = subprocess.run([loader, "--help"], capture_output=True, text=True).stdout \
        if os.access(loader, os.X_OK) else ""
    for name, supported in re.findall(r"^ +(x86-64-v\d)( \(supported)?", listing, re.M):
        rows.append((["--has", name], 0 if supported else 1, None, None))
    # Every processor of every record: --uarch from the vocabulary (without case,
    # spaces or hyphens), --march one of the words.
    def answers(path):
        found = []
        for option, known in (("--uarch", UARCH), ("--march", MARCH)):
            status, out, err = tool(args, "--replay", path, "--all-cpus", option)
            found += [f"{os.path.basename(path)} {option}: {line!r}" for line in out.splitlines()
                      if line.split(" ", 1)[-1].lower().replace(" ", "").replace("-", "")
                      not in {k.replace("-", "") for k in known}]
            found += [f"{os.path.basename(path)} {option}: status {status}"] if status else []
        return found
    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        records = sampled(replay_files(args.dumps), args.sample) + replay_files(multi)
        checks.check(f"--uarch and --march over {len(records)} records",
                     [p for found in pool.map(answers, records) for p in found])
    for words, want_status, want_out, want_err, *cpu in rows:
        status, out, err = tool(args, *words, cpu=cpu[0] if cpu else None)
        lines = "\n".join(program_lines(err))
        checks.check(" ".join(os.path.basename(w) for w in words), [
            status != want_status and f"exit status {status}, expected {want_status}",
            want_out is None and out and f"stdout {out!r}",
            isinstance(want_out, str) and not out.startswith(want_out) and f"stdout {out!r}",
            hasattr(want_out, "match") and not want_out.match(out) and f"stdout {out!r}",
            want_err is None and lines and f"stderr {err!r}",
            want_err is not None and want_err not in lines and f"stderr {err!r}"])
    return checks.status()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    sub = parser.add_subparsers(dest="command", required=True)
    for name in ("round-trip", "module", "same-as-replay", "statuses"):
        p = sub.add_parser(name)
        p.add_argument("--tool", required=True)
        p.add_argument("--emulator", default="")
        if name in ("round-trip", "statuses"):
            p.add_argument("--work", required=True)
        if name in ("same-as-replay", "statuses"):
            p.add_argument("--dumps", required=True)
        if name == "module":
            p.add_argument("--module", help="the shared library, loaded with ctypes")
            p.add_argument("--report-program", help="a program that prints the module's report")
        if name in ("same-as-replay", "statuses"):
            p.add_argument("--sample", type=int, default=0)
        if name == "same-as-replay":
            p.add_argument("--replay-tool", required=True)
            p.add_argument("--jobs", type=int, default=8)  # each run mostly sleeps
    args = parser.parse_args()
    if args.command == "module" and not (args.module or args.report_program):
        parser.error("module needs --module or --report-program")
    if args.command == "module" and args.report_program and not os.path.isfile(args.report_program):
        print(f"SKIP: no report program at {args.report_program}")
        return SKIP
    handler = {"round-trip": cmd_round_trip, "module": cmd_module,
               "same-as-replay": cmd_same_as_replay, "statuses": cmd_statuses}[args.command]
    try:
        return handler(args)
    except (Failure, OSError, subprocess.TimeoutExpired) as err:
        print(f"FAIL: {err}")
        return 1


if __name__ == "__main__":
    sys.exit(main())
