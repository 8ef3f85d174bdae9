// The tessaro program run as a user runs it: in a scratch folder, with
// arguments, Enter never pressed (stdin is empty), its console output and
// exit code compared with the texts the program is meant to print.
#include <gtest/gtest.h>

#ifdef _WIN32
#include "windows_run.h"
#else
#include <fcntl.h>
#include <stdlib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <string>
#include <vector>

#include "app/platform.h"
#include "orvo/orvo.h"
#include "test_converter_util.h"

using namespace tessaro_test;

namespace {

using lines = std::vector<std::string>;

// The result of one run, as both versions of run_tessaro return it. An exit_code of -1 means the
// POSIX version could not start the program or wait for it, since a program's own exit code there
// lies between 0 and 255.
struct run_result {
	int exit_code = -1;
	std::string out;
	std::string err;
};

#ifdef _WIN32
// Runs tessaro.exe in `folder` with `args` and nothing on stdin. The C
// runtime ends each console line with "\r\n"; the comparisons below take
// that as the line end "\n".
run_result run_tessaro(const std::string &folder, const std::vector<std::string> &args)
{
	program_result r = run_program(wide(folder), args);
	// The check is an EXPECT because a fatal ASSERT returns without a value and cannot stand in a
	// function that returns one. The tests go on to compare whatever the run left behind.
	EXPECT_TRUE(r.finished) << "tessaro did not end";
	return run_result{(int)r.exit_code, without_carriage_returns(r.out), without_carriage_returns(r.err)};
}
#else
// Runs the built program in `folder` with `args`; stdin is /dev/null so the
// closing pause returns at once.
run_result run_tessaro(const std::string &folder, const std::vector<std::string> &args)
{
	scratch_folder capture_dir; // outside `folder`, so the folder scan never sees it
	const std::string out_path = capture_dir.file("stdout.txt");
	const std::string err_path = capture_dir.file("stderr.txt");

	// By convention the first argument is the program itself, so the test's own arguments follow
	// TESSARO_EXE.
	std::vector<std::string> argv_text = {TESSARO_EXE};
	argv_text.insert(argv_text.end(), args.begin(), args.end());
	// execv wants an array of writable C strings that ends with a null pointer. The pointers lead
	// into the strings of argv_text, so that vector must neither change nor go away before execv,
	// and the loop must take each string by reference: a pointer into a copy would dangle after
	// its round.
	std::vector<char *> argv;
	for (std::string &a : argv_text) argv.push_back(a.data());
	argv.push_back(nullptr);

	// The child of fork gets a copy of the parent's stdio buffers. Emptying them first keeps test
	// output that is still pending from existing twice.
	fflush(nullptr);
	pid_t pid = fork();
	if (pid == 0) {
		// The capture files are opened before chdir, so their paths are still resolved from the
		// test's own working folder. O_TRUNC and O_CREAT give each run an empty file, even when
		// the program prints nothing.
		int in = open("/dev/null", O_RDONLY);
		int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
		int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
		// The child leaves through _exit, which skips the exit handlers and stream flushing of the
		// test process it was copied from. 126 marks a failed setup and 127 below a failed execv;
		// both reach the test as an unexpected exit code.
		if (in < 0 || out < 0 || err < 0 || chdir(folder.c_str()) != 0) _exit(126);
		// Descriptors 0, 1 and 2 are what the program will know as stdin, stdout and stderr. They
		// stay open across execv, which replaces the code of the process but not its open
		// descriptors.
		dup2(in, 0);
		dup2(out, 1);
		dup2(err, 2);
		execv(argv[0], argv.data());
		// This line is reached only when execv failed, because a successful call does not return.
		_exit(127);
	}
	run_result result;
	int status = 0;
	// The test of pid comes first for a reason: waitpid with -1 would wait for any child of the
	// test process. On either failure the result goes back with its exit code of -1.
	if (pid < 0 || waitpid(pid, &status, 0) != pid) {
		ADD_FAILURE() << "could not run " << TESSARO_EXE;
		return result;
	}
	// A program ended by a signal has no exit code, so the signal is reported the way shells do
	// it, as 128 plus its number: SIGKILL, number 9, gives 137. A crash thus never passes for the
	// exit code 0 or 1 that the tests expect.
	result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
	// The files are read after waitpid, when the program has ended and nothing more can be added
	// to them.
	std::vector<uint8_t> out = read_file(out_path);
	std::vector<uint8_t> err = read_file(err_path);
	result.out.assign(out.begin(), out.end());
	result.err.assign(err.begin(), err.end());
	return result;
}
#endif

// Cuts at each "\n" and keeps empty lines, so "\na\n" gives "" and "a", and an empty text gives no
// lines. A last line without its "\n" gets a marker appended, which makes a comparison fail
// instead of hiding the missing line end.
lines split_lines(const std::string &text)
{
	lines result;
	size_t start = 0;
	while (start < text.size()) {
		size_t end = text.find('\n', start);
		if (end == std::string::npos) {
			result.push_back(text.substr(start) + "<no line end>");
			break;
		}
		result.push_back(text.substr(start, end - start));
		start = end + 1;
	}
	return result;
}

// Joins blocks of expected lines in the order given. An empty block adds nothing, which lets a
// table leave out optional lines.
lines concat(std::initializer_list<lines> parts)
{
	lines all;
	for (const lines &part : parts) all.insert(all.end(), part.begin(), part.end());
	return all;
}

// The fixed texts of the program, one entry per printed line.
const lines k_banner = {
	"tessaro 1.0  -  tessaro.example",
	"Converts FBX / OBJ / glTF / STL / PLY / OFF / 3MF to binary STL. No file-size limit.",
};
// The usage is expected in two situations: after a request for help, with exit code 0, and after a
// refused option value, with exit code 1. The leading empty entry is the blank line that separates
// it from the banner.
const lines k_usage = {
	"",
	"Usage:",
	"  Double-click       convert every .fbx / .obj / .gltf / .glb / .ply / .off / .3mf in this folder",
	"  Drag files onto it convert just those files",
	"  tessaro a.fbx b.fbx",
	"  tessaro a.fbx out.stl",
	"  tessaro a.fbx out.3mf",
	"  tessaro part.stl part-mm.stl   an .stl file is converted only when named with an output name",
	"",
	"Options:",
	"  --scale N     multiply all coordinates (e.g. --scale 0.01 for cm to m)",
	"  --unit U      write in mm, cm, m or in when the file states its unit",
	"  --keep-axes   do not convert to Z-up (keep the file's own axes)",
	"  --undeformed  write meshes as stored, not posed by their skins and shapes",
	"  --time S      pose at S seconds into the animation (the first unless --animation)",
	"  --frame N     pose at frame N of the animation (30 per second unless the file says)",
	"  --animation A pose by the animation named A (or numbered A, from 0)",
	"  --threads N   use at most N threads (0: one per core; 1: no extra threads)",
	"  --3mf         write NAME.3mf (millimetres, parts and colours kept) instead of NAME.stl",
	"  --vertex-colors  keep the meshes' vertex colours in 3MF output",
	"  --split       write one STL per part (NAME-PART.stl), all in one frame",
	"  --fit SIZE    scale the model so that its largest side is SIZE (120mm, 4in)",
	"  --check       say whether the model is closed, its shells and inside-out ones",
	"  --jobs N      convert N files at once (0: as many as there are threads)",
	"  --report F    write one JSON line per file into F, in the order of the list",
	"  --skip-existing  pass over files whose .stl is newer than the model",
	"  --max-memory M   let one model take at most M of memory (e.g. 4G; default: 3/4 of the machine's)",
};
const lines k_no_models = {
	"",
	"No .fbx, .obj, .gltf, .glb, .ply, .off or .3mf files found in this folder.",
	"",
	"Put this program in the same folder as your model and double-click it,",
	"or drag model files onto it.",
};
const lines k_pause = {"", "Press Enter to close."};
// Expected between the summary and the closing pause when no file of the run failed. A run with a
// failure goes from the summary straight to the pause.
const std::string k_hint =
	"Tip: drop the .stl file into https://tessaro.example/split to separate the model into parts.";

// Only a count of exactly 1 takes the singular: summary(1, 0) gives "1 file converted, 0 failed."
// and summary(0, 1) gives "0 files converted, 1 failed." The empty entry is the blank line before
// it.
lines summary(int converted, int failed)
{
	return {"", std::to_string(converted) + (converted == 1 ? " file" : " files") + " converted, " +
	                std::to_string(failed) + " failed."};
}

lines file_header(const std::string &name) { return {"", name}; }

// A closed unit cube, each face wound counter-clockwise seen from outside.
const std::string k_cube_obj = "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\n"
                               "v 0 0 1\nv 1 0 1\nv 1 1 1\nv 0 1 1\n"
                               "f 1 4 3 2\nf 5 6 7 8\nf 1 2 6 5\nf 4 8 7 3\nf 1 5 8 4\nf 2 3 7 6\n";

// Builds the line printed before a model is read, so 0 bytes give "  reading 0.0 B ...". The grid
// tests format their own sizes, because theirs are printed in KB or MB.
std::string reading_line(size_t bytes)
{
	char size[32];
	snprintf(size, sizeof(size), "%.1f B", (double)bytes); // all fixtures stay below 1 KB
	return std::string("  reading ") + size + " ...";
}

// Must stay below k_cube_obj: objects of one source file are initialised in the order of their
// definitions, and this one takes the size of that text. The cube has 8 vertex lines of 8 bytes
// and 6 face lines of 10, so the line reads "124.0 B".
const std::string k_cube_reading = reading_line(k_cube_obj.size());

// The six square faces become two triangles each, hence 12. A binary STL file has an 80-byte
// header, a 4-byte count and 50 bytes per triangle: 84 + 12 * 50 = 684. Scaling changes none of
// this, so the text serves for each scale.
const std::string k_cube_ok_tail = "  (12 triangles from 1 mesh, 684.0 B)";

// The lines of the cube's conversion into `output`, scaled by `scale`.
lines converted(const std::string &output, const std::string &size = "1.0")
{
	// The size is passed as the text to be printed, with its one decimal, and stands three times
	// because the sides of a cube are equal. Runs that print a unit or scaling line cannot use
	// this block, since those lines fall between the reading line and the OK line.
	return {k_cube_reading, "  OK  " + output + k_cube_ok_tail,
	        "      size " + size + " x " + size + " x " + size};
}

// Finds outputs in subfolders too, so a file written to the wrong place is noticed. The suffix is
// compared in lower case, which also finds "out.STL", but the name is returned as it is spelled
// and without its folder. A folder whose name ends in .stl would be listed as well.
std::vector<std::string> stl_files_in(const scratch_folder &dir)
{
	std::vector<std::string> names;
	for (const auto &entry : std::filesystem::recursive_directory_iterator(dir.path)) {
		std::string name = entry.path().filename().string();
		std::string lower = name;
		std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
		if (lower.size() >= 4 && lower.compare(lower.size() - 4, 4, ".stl") == 0) names.push_back(name);
	}
	// A directory listing comes in no fixed order, so the names are sorted before tests compare
	// them with a fixed list.
	std::sort(names.begin(), names.end());
	return names;
}

// The cube as written by the program: 12 outward-facing triangles filling
// the unit cube times `scale`.
void expect_cube_stl(const std::string &path, double scale)
{
	// The ASSERT checks below leave this function but not the test that called it; they keep the
	// later checks from working on a file that could not be read properly.
	stl_file stl = read_stl(path);
	ASSERT_TRUE(stl.well_formed) << path;
	EXPECT_EQ(stl.header, expected_stl_header());
	EXPECT_EQ(stl.count, 12u);
	ASSERT_EQ(stl.records.size(), 12u);
	// The cube has side `scale`, so the volume must be its third power: 8 for a scale of 2. The
	// expected value is positive, which ties the check to the direction of the faces as well as to
	// their size.
	EXPECT_NEAR(signed_volume(stl.records), scale * scale * scale, 1e-9);
}

} // namespace

// Since the fixtures are empty, each model the scan picks up leaves a header, a reading line and a
// parse error, and nothing is converted. The test first reads off which names were tried, then
// rebuilds the whole expected output in that order.
TEST(CliFolderScan, ConvertsEveryModelFileOfTheFolderAndNothingElse)
{
	// One folder to scan: `files` are created empty, `folders` are created as directories with
	// names that look like models, and `models` holds the names the program should try.
	struct scan_case {
		const char *name;
		std::vector<std::string> args;
		std::vector<std::string> files;
		std::vector<std::string> folders;
		std::vector<std::string> models;
	};
	// The names sit close to the rule's edge: letter case in the extension does not matter,
	// "model.fbx2" has a longer extension, "fbx" has no dot, "f.3mf.zip" ends in another
	// extension, and "x.y.Obj" counts by its last one. The second case shows that options without
	// a file name still lead to a scan.
	const std::vector<scan_case> cases = {
		{"no arguments", {}, {"a.FBX", "b.obj", "c.txt", "model.fbx2", "fbx", "e.3MF", "f.3mf.zip"}, {"d.fbx"},
		 {"a.FBX", "b.obj", "e.3MF"}},
		{"only options", {"--keep-axes", "--scale", "2"}, {"x.y.Obj", "notes.txt"}, {"sub.obj"}, {"x.y.Obj"}},
	};
	for (const scan_case &tc : cases) {
		SCOPED_TRACE(tc.name);
		scratch_folder dir;
		// Empty files: every loader refuses them, so each file shows up as
		// tried and failed whatever the state of the loaders.
		for (const std::string &f : tc.files) write_file(dir.file(f), "");
		for (const std::string &d : tc.folders) std::filesystem::create_directory(dir.path / d);

		run_result r = run_tessaro(dir.path.string(), tc.args);
		EXPECT_EQ(r.exit_code, 1);

		const size_t n = tc.models.size();
		lines out = split_lines(r.out);
		// The listing order is the system's; take the order the program used
		// and check that it is the set of model files.
		std::vector<std::string> tried;
		// Two banner lines, a blank line and the "Found" line take indices 0 to 3. Each model then
		// takes three lines, blank, name and reading, so the names stand at 5, 8, 11 and so on.
		// The bound on out.size() covers output that is too short; the comparison of the sorted
		// names then fails.
		for (size_t i = 0; i < n && 5 + 3 * i < out.size(); i++) tried.push_back(out[5 + 3 * i]);
		std::vector<std::string> sorted_tried = tried, sorted_models = tc.models;
		std::sort(sorted_tried.begin(), sorted_tried.end());
		std::sort(sorted_models.begin(), sorted_models.end());
		ASSERT_EQ(sorted_tried, sorted_models);

		// The word "file" gets its plural by the count, so the case with one model checks the
		// singular form.
		lines expected = concat({k_banner, {"", "Found " + std::to_string(n) + " model file" + (n == 1 ? "" : "s") +
		                                             " in this folder."}});
		for (const std::string &name : tried) expected = concat({expected, file_header(name), {reading_line(0)}});
		expected = concat({expected, summary(0, (int)n), k_pause});
		EXPECT_EQ(out, expected);

		lines err = split_lines(r.err);
		// The messages are counted instead of compared in order. Each takes two lines, this one
		// and the loader's own reason.
		EXPECT_EQ((size_t)std::count(err.begin(), err.end(), "  ! failed to parse:"), n) << r.err;
		for (size_t i = 0; i + 1 < err.size(); i++) {
			if (err[i] == "  ! failed to parse:") {
				// rfind with position 0 can match only at the very start, so this asks whether the
				// line begins with the text, whatever follows it.
				EXPECT_EQ(err[i + 1].rfind("orvo v0.23.0 error: Empty file", 0), 0u) << err[i + 1];
			}
		}
		EXPECT_EQ(stl_files_in(dir), std::vector<std::string>{});
	}
}

// With nothing to convert the program explains how to use it and ends with 1. The folder named
// parts.fbx must not count as a model, and the options, here in their "--name=value" form, must
// not count as file names.
TEST(CliFolderScan, FolderWithoutModelsPrintsTheDoubleClickAdvice)
{
	const std::vector<std::vector<std::string>> arg_sets = {
		{},
		{"--keep-axes", "--scale=2", "--unit=cm"},
	};
	for (const std::vector<std::string> &args : arg_sets) {
		SCOPED_TRACE(::testing::PrintToString(args));
		scratch_folder dir;
		write_file(dir.file("readme.txt"), "");
		std::filesystem::create_directory(dir.path / "parts.fbx");
		run_result r = run_tessaro(dir.path.string(), args);
		EXPECT_EQ(r.exit_code, 1);
		EXPECT_EQ(split_lines(r.out), concat({k_banner, k_no_models, k_pause}));
		EXPECT_EQ(r.err, "");
	}
}

// A request for help wins wherever it stands, also after model names and complete options: nothing
// is converted although both models exist, and the exit code is 0. The exception is a "-h" that
// directly follows an option taking a value; the refusal test below has that case.
TEST(CliHelp, HelpAnywhereOnlyPrintsTheUsage)
{
	const std::vector<std::vector<std::string>> arg_sets = {
		{"-h"},
		{"--help"},
		{"a.obj", "-h"},
		{"--scale", "2", "--help", "a.obj"},
		{"--keep-axes", "a.obj", "b.obj", "--help"},
		{"a.obj", "out.stl", "-h"},
	};
	for (const std::vector<std::string> &args : arg_sets) {
		SCOPED_TRACE(::testing::PrintToString(args));
		scratch_folder dir;
		write_file(dir.file("a.obj"), k_cube_obj);
		write_file(dir.file("b.obj"), k_cube_obj);
		// Both models really exist in the folder, so the empty list of outputs at the end shows
		// that help stopped the conversion, not a missing input.
		run_result r = run_tessaro(dir.path.string(), args);
		EXPECT_EQ(r.exit_code, 0);
		EXPECT_EQ(split_lines(r.out), concat({k_banner, k_usage, k_pause}));
		EXPECT_EQ(r.err, "");
		EXPECT_EQ(stl_files_in(dir), std::vector<std::string>{});
	}
}

// The line under "cannot open" for a name that looks like an option.
const std::string k_not_an_option = "      (no such file, nor an option: --help lists the options)\n";
// The system's reason under "cannot open" for a file that is not there.
const std::string k_missing = "      (no such file or folder)\n";

// Each case runs in a folder that holds just keep.stl, and must end with exit code 1, exact texts
// on both streams, and that file unchanged as the single .stl file.
TEST(CliFailures, FilesThatCannotBeConvertedAreCountedAsFailed)
{
	// Long enough that the program refuses to derive an output name from it. The error names the
	// output and not the input, so this check comes before the attempt to open the file.
	const std::string long_name(4096, 'n');
	struct failure_case {
		const char *name;
		std::vector<std::string> args;
		lines out; // after the banner
		std::string err;
	};
	// An option that needs a value but stands last has none, and is taken as a file name.
	// "KEEP.stl" differs from the input only in letter case and is still refused, even where the
	// file system would treat the two as different files.
	const std::vector<failure_case> cases = {
		{"--scale as the last argument is a file name",
		 {"--scale"},
		 concat({file_header("--scale"), summary(0, 1)}),
		 "  ! cannot open --scale\n" + k_not_an_option},
		{"missing file", {"missing.fbx"}, concat({file_header("missing.fbx"), summary(0, 1)}),
		 "  ! cannot open missing.fbx\n" + k_missing},
		{"-H is not -h", {"-H"}, concat({file_header("-H"), summary(0, 1)}), "  ! cannot open -H\n" + k_not_an_option},
		{"two missing files",
		 {"one.obj", "--keep-axes", "two.fbx"},
		 concat({file_header("one.obj"), file_header("two.fbx"), summary(0, 2)}),
		 "  ! cannot open one.obj\n" + k_missing + "  ! cannot open two.fbx\n" + k_missing},
		{"an input ending in .stl is never overwritten",
		 {"keep.stl"},
		 concat({file_header("keep.stl"), summary(0, 1)}),
		 "  ! output name would overwrite the input keep.stl\n"},
		{"pair mode into the input itself",
		 {"keep.stl", "KEEP.stl"},
		 concat({file_header("keep.stl"), summary(0, 1)}),
		 "  ! output name would overwrite the input keep.stl\n"},
		{"output name too long",
		 {long_name},
		 concat({file_header(long_name), summary(0, 1)}),
		 "  ! output name too long for " + long_name + "\n"},
	};
	for (const failure_case &tc : cases) {
		SCOPED_TRACE(tc.name);
		scratch_folder dir;
		write_file(dir.file("keep.stl"), k_cube_obj); // a model with the wrong name
		run_result r = run_tessaro(dir.path.string(), tc.args);
		EXPECT_EQ(r.exit_code, 1);
		EXPECT_EQ(split_lines(r.out), concat({k_banner, tc.out, k_pause}));
		EXPECT_EQ(r.err, tc.err);
		// Comparing the bytes, and not just the presence of the file, would also show an input
		// that had been written over with a new STL.
		EXPECT_EQ(read_file(dir.file("keep.stl")), std::vector<uint8_t>(k_cube_obj.begin(), k_cube_obj.end()));
		EXPECT_EQ(stl_files_in(dir), std::vector<std::string>{"keep.stl"});
	}
}

// A model that needs more memory than the load may take fails with a line
// that says so and how to allow more; with more allowed it converts.
TEST(CliFailures, AModelOverTheMemoryLimitSaysSo)
{
	// The file takes about 0.7 MB, less than the 1 MB allowed in the first run. The refusal
	// therefore has to come from what the load needs in memory and not from the size of the file
	// alone.
	scratch_folder dir;
	std::string obj;
	for (int i = 0; i < 60000; i++) obj += "v " + std::to_string(i) + " 0 0\n";
	obj += "f 1 2 3\n";
	write_file(dir.file("big.obj"), obj);
	run_result r = run_tessaro(dir.path.string(), {"--max-memory", "1M", "big.obj"});
	EXPECT_EQ(r.exit_code, 1);
	EXPECT_EQ(r.err, "  ! the model needs more memory than allowed (1.0 MB; --max-memory raises the limit)\n");
	EXPECT_EQ(stl_files_in(dir), std::vector<std::string>{});
	// The same file with a higher limit must convert, which shows that the first refusal came from
	// the limit and not from the model. It also covers the "=" form of the option.
	run_result allowed = run_tessaro(dir.path.string(), {"--max-memory=64M", "big.obj"});
	EXPECT_EQ(allowed.exit_code, 0) << allowed.err;
	EXPECT_EQ(stl_files_in(dir), std::vector<std::string>{"big.stl"});
}

// Command lines and outputs a user gets wrong: each fails with a line that
// says what is wrong, counts as failed, and leaves the input as it was.
TEST(CliFailures, MistakesOfTheUserAreRefusedWithTheirReason)
{
	struct mistake_case {
		const char *name;
		std::vector<std::string> args;
		lines out; // after the banner
		std::string err;
	};
	// In a pair the input is compared with the output as a file and not as text, so "./keep.stl"
	// and a link both lead back to keep.stl. An unknown option is treated as a file name that
	// fails on its own: a.obj after it is still converted, and the summary shows one of each.
	const std::vector<mistake_case> cases = {
		// A folder opens for reading on POSIX systems; its size was shown as
		// 8 EB and the load failed with a bare "IO error".
		{"an input that is a folder",
		 {"models.obj"},
		 concat({file_header("models.obj"), summary(0, 1)}),
		 "  ! cannot open models.obj\n      (it is a folder)\n"},
		// The output replaces its name only when complete, and that name
		// was the input's: the model was lost.
		{"pair mode into the input spelled with its folder",
		 {"./keep.stl", "keep.stl"},
		 concat({file_header("./keep.stl"), summary(0, 1)}),
		 "  ! output name would overwrite the input ./keep.stl\n"},
		{"pair mode into the input through a link",
		 {"keep.stl", "link.stl"},
		 concat({file_header("keep.stl"), summary(0, 1)}),
		 "  ! output name would overwrite the input keep.stl\n"},
		{"output that is a folder",
		 {"a.obj", "models.obj.stl"},
		 concat({file_header("a.obj"), {k_cube_reading}, summary(0, 1)}),
		 "  ! cannot write models.obj.stl\n      (that name is a folder)\n"},
		{"output under a file instead of a folder",
		 {"a.obj", "a.obj/out.stl"},
		 concat({file_header("a.obj"), {k_cube_reading}, summary(0, 1)}),
		 "  ! cannot write a.obj/out.stl\n      (its folder does not exist)\n"},
		{"mistyped option",
		 {"--sclae=2", "a.obj"},
		 concat({file_header("--sclae=2"), file_header("a.obj"), converted("a.stl"), summary(1, 1)}),
		 "  ! cannot open --sclae=2\n" + k_not_an_option},
		// Several models and an output name: the models are converted each
		// to its own file, the .stl name is refused with the usage.
		{"several models into one output",
		 {"a.obj", "b.obj", "out.stl"},
		 concat({file_header("a.obj"), converted("a.stl"), file_header("b.obj"), converted("b.stl"),
		         file_header("out.stl"), summary(2, 1)}),
		 "  ! output name would overwrite the input out.stl\n"
		 "      (an output name can only follow a single model: tessaro model.fbx out.stl)\n"},
	};
	for (const mistake_case &tc : cases) {
		SCOPED_TRACE(tc.name);
#ifdef _WIN32
		// Making a symbolic link takes a right that a Windows test run
		// does not have; the same-file check there is by file index.
		if (std::find(tc.args.begin(), tc.args.end(), "link.stl") != tc.args.end()) continue;
#endif
		// Each case gets the full set of fixtures, including two folders whose names look like a
		// model and like an output. No case can then be influenced by what an earlier one wrote.
		scratch_folder dir;
		write_file(dir.file("keep.stl"), k_cube_obj); // a model with the wrong name
		write_file(dir.file("a.obj"), k_cube_obj);
		write_file(dir.file("b.obj"), k_cube_obj);
		std::filesystem::create_directory(dir.file("models.obj"));
		std::filesystem::create_directory(dir.file("models.obj.stl"));
#ifndef _WIN32
		// The target of a relative link is resolved from the folder the link is in, so this one
		// leads to the keep.stl beside it.
		std::filesystem::create_symlink("keep.stl", dir.file("link.stl"));
#endif
		run_result r = run_tessaro(dir.path.string(), tc.args);
		EXPECT_EQ(r.exit_code, 1);
		EXPECT_EQ(split_lines(r.out), concat({k_banner, tc.out, k_pause}));
		EXPECT_EQ(r.err, tc.err);
		EXPECT_EQ(read_file(dir.file("keep.stl")), std::vector<uint8_t>(k_cube_obj.begin(), k_cube_obj.end()));
#ifndef _WIN32
		// The link itself must survive. Replacing the output name by a finished file would turn
		// link.stl into a regular file while keep.stl stayed intact, and the comparison of bytes
		// above would not notice.
		EXPECT_TRUE(std::filesystem::is_symlink(dir.file("link.stl")));
#endif
		EXPECT_TRUE(std::filesystem::is_directory(dir.file("models.obj.stl")));
	}
}

// A file that cannot be opened or written says why, in the system's words
// for the common causes; an existing read-only output is kept and refused,
// as `cp` refuses it, before the model is read.
TEST(CliFailures, OpenAndWriteFailuresGiveTheSystemsReason)
{
#ifdef _WIN32
	// Windows finds no path below a file, and makes no symbolic links in a
	// test run (that takes a right).
	const std::string below_a_file = "      (no such file or folder)\n";
#else
	// POSIX systems tell a path that goes through a regular file, such as a.obj/b.obj, from one
	// that is simply missing, and the message keeps that difference.
	const std::string below_a_file = "      (a part of the path is not a folder)\n";
#endif
	struct reason_case {
		const char *name;
		std::vector<std::string> args;
		lines out; // after the banner
		std::string err;
		// Marks the cases whose fixture is a symbolic link; on Windows these are passed over, as
		// the links are not created there.
		bool needs_links;
	};
	// The cases with a read-only output expect no reading line, because the refusal comes before
	// the model is read. That holds both for an output named on the command line and for one
	// derived from the input's name.
	const std::vector<reason_case> cases = {
		{"a missing input", {"gone.obj"}, concat({file_header("gone.obj"), summary(0, 1)}),
		 "  ! cannot open gone.obj\n      (no such file or folder)\n", false},
		{"an input below a file", {"a.obj/b.obj"}, concat({file_header("a.obj/b.obj"), summary(0, 1)}),
		 "  ! cannot open a.obj/b.obj\n" + below_a_file, false},
		{"an input in a loop of links", {"loop.obj"}, concat({file_header("loop.obj"), summary(0, 1)}),
		 "  ! cannot open loop.obj\n      (too many levels of symbolic links)\n", true},
		{"an input through a dangling link", {"dangling.obj"}, concat({file_header("dangling.obj"), summary(0, 1)}),
		 "  ! cannot open dangling.obj\n      (no such file or folder)\n", true},
		{"a read-only output named", {"a.obj", "kept.stl"}, concat({file_header("a.obj"), summary(0, 1)}),
		 "  ! cannot write kept.stl\n      (the file is read-only)\n", false},
		{"a read-only output derived", {"kept.obj"}, concat({file_header("kept.obj"), summary(0, 1)}),
		 "  ! cannot write kept.stl\n      (the file is read-only)\n", false},
	};
	const std::string earlier = "an earlier output, read-only";
	for (const reason_case &tc : cases) {
		SCOPED_TRACE(tc.name);
#ifdef _WIN32
		if (tc.needs_links) continue;
#endif
		scratch_folder dir;
		write_file(dir.file("a.obj"), k_cube_obj);
		write_file(dir.file("kept.obj"), k_cube_obj);
		write_file(dir.file("kept.stl"), earlier);
		// Removing the write permission of owner, group and others alike leaves no one with a
		// write bit, so the file counts as read-only whichever of the three the user falls under.
		std::filesystem::permissions(dir.file("kept.stl"), std::filesystem::perms::owner_write |
		                                                       std::filesystem::perms::group_write |
		                                                       std::filesystem::perms::others_write,
		                             std::filesystem::perm_options::remove);
#ifndef _WIN32
		// The two links name each other, so resolving either never reaches a file and the system
		// gives up with its own error. The dangling link below is a different case: it leads to a
		// name that does not exist and reads as a missing file.
		std::filesystem::create_symlink("loop2.obj", dir.file("loop.obj"));
		std::filesystem::create_symlink("loop.obj", dir.file("loop2.obj"));
		std::filesystem::create_symlink("nothing.obj", dir.file("dangling.obj"));
#endif
		run_result r = run_tessaro(dir.path.string(), tc.args);
		EXPECT_EQ(r.exit_code, 1);
		EXPECT_EQ(split_lines(r.out), concat({k_banner, tc.out, k_pause}));
		EXPECT_EQ(r.err, tc.err);
		EXPECT_EQ(read_file(dir.file("kept.stl")), std::vector<uint8_t>(earlier.begin(), earlier.end()));
		std::filesystem::permissions(dir.file("kept.stl"), std::filesystem::perms::owner_write,
		                             std::filesystem::perm_options::add); // so that the folder can go
	}
}

#ifndef _WIN32
// A folder the user may not write into: the system's "permission denied".
// The superuser may write anywhere, so only another user can see this.
TEST(CliFailures, AnOutputInAFolderWithoutWriteAccessSaysPermissionDenied)
{
	if (geteuid() == 0) GTEST_SKIP() << "the superuser writes into any folder";
	scratch_folder dir;
	write_file(dir.file("a.obj"), k_cube_obj);
	std::filesystem::create_directory(dir.file("locked"));
	// The folder keeps its execute permission, which is needed to reach names inside it. What is
	// denied is therefore the creation of a file in it and not the way to it.
	std::filesystem::permissions(dir.file("locked"), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
	run_result r = run_tessaro(dir.path.string(), {"a.obj", "locked/out.stl"});
	// The permissions come back right after the run and before any check, so that the scratch
	// folder can be removed whatever the checks find.
	std::filesystem::permissions(dir.file("locked"), std::filesystem::perms::owner_all);
	EXPECT_EQ(r.exit_code, 1);
	EXPECT_EQ(r.err, "  ! cannot write locked/out.stl\n      (permission denied)\n");
}
#endif

// Two inputs of one run with the same output name: the first in the list
// writes it, the later is refused naming the clash (and the run fails),
// one job or several, STL, 3MF or parts; spelling the name differently
// does not get past it. A folder scan refuses each clash alike.
TEST(CliFailures, ARunNeverReplacesAnOutputItWroteItself)
{
	// A single triangle gives an STL file of 134 bytes against the cube's 684. Both inputs lead to
	// the same output name, so the size of that file tells which one of them wrote it.
	const std::string triangle_ply = "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\n"
	                                 "property float z\nelement face 1\nproperty list uchar int vertex_indices\n"
	                                 "end_header\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n";
	// Describes two inputs that lead to one output. `kept` is null where the test looks at the
	// message and the exit code alone, as in the 3MF and the parts cases.
	struct clash_case {
		const char *name;
		std::vector<std::string> args;
		std::string err;
		const char *kept;   // the output the first input wrote
		uintmax_t kept_size; // its size: the cube's or the triangle's
	};
	const uintmax_t cube_stl = 84 + 12 * 50, triangle_stl = 84 + 50;
	// The first name in the list wins, and swapping the two swaps the expected size. With two jobs
	// the smaller model could finish first, yet the order of the list still decides. "./cube.ply"
	// gives another spelling of the same output file and is refused too.
	const std::vector<clash_case> cases = {
		{"model then model", {"cube.obj", "cube.ply"}, "  ! cube.stl is the output of cube.obj in this run: not replaced\n",
		 "cube.stl", cube_stl},
		{"the other order", {"cube.ply", "cube.obj"}, "  ! cube.stl is the output of cube.ply in this run: not replaced\n",
		 "cube.stl", triangle_stl},
		{"several jobs", {"--jobs", "2", "cube.ply", "cube.obj"},
		 "  ! cube.stl is the output of cube.ply in this run: not replaced\n", "cube.stl", triangle_stl},
		{"spelled with its folder", {"cube.obj", "./cube.ply"},
		 "  ! ./cube.stl is the output of cube.obj in this run: not replaced\n", "cube.stl", cube_stl},
		{"3MF", {"--3mf", "cube.obj", "cube.ply"}, "  ! cube.3mf is the output of cube.obj in this run: not replaced\n",
		 nullptr, 0},
		{"parts", {"--split", "cube.obj", "cube.ply"},
		 "  ! cube.stl is the output of cube.obj in this run: not replaced\n", nullptr, 0},
	};
	for (const clash_case &tc : cases) {
		SCOPED_TRACE(tc.name);
		scratch_folder dir;
		write_file(dir.file("cube.obj"), k_cube_obj);
		write_file(dir.file("other.obj"), k_cube_obj);
		write_file(dir.file("cube.ply"), triangle_ply);
		run_result r = run_tessaro(dir.path.string(), tc.args);
		EXPECT_EQ(r.exit_code, 1);
		// Only the beginning of the error text is compared, so further lines after the refusal do
		// not matter here.
		EXPECT_EQ(r.err.substr(0, tc.err.size()), tc.err);
		if (tc.kept) {
			EXPECT_EQ(std::filesystem::file_size(dir.file(tc.kept)), tc.kept_size);
		}
	}

	// A folder scan: the listing's order decides which one is first.
	scratch_folder dir;
	write_file(dir.file("cube.obj"), k_cube_obj);
	write_file(dir.file("cube.ply"), triangle_ply);
	// A third model with a name of its own shows that the clash stops just the later of the two
	// cubes: other.stl is still expected at the end.
	write_file(dir.file("other.obj"), k_cube_obj);
	run_result r = run_tessaro(dir.path.string(), {});
	EXPECT_EQ(r.exit_code, 1);
	// The test cannot know which of the two files is listed first, so it takes the winner from the
	// message and then holds the rest of the run to it: the full error text, the header of the
	// refused file and the size of cube.stl.
	const bool obj_first = r.err.find("output of cube.obj") != std::string::npos;
	const std::string refused = obj_first ? "cube.ply" : "cube.obj";
	EXPECT_EQ(r.err, "  ! cube.stl is the output of " + std::string(obj_first ? "cube.obj" : "cube.ply") +
	                     " in this run: not replaced\n");
	EXPECT_NE(r.out.find("\n" + refused + "\n"), std::string::npos) << r.out;
	EXPECT_EQ(std::filesystem::file_size(dir.file("cube.stl")), obj_first ? cube_stl : triangle_stl);
	EXPECT_EQ(stl_files_in(dir), (std::vector<std::string>{"cube.stl", "other.stl"}));
}

// The broken model has an intact one on either side by name. The output is searched for single
// lines instead of being compared as a whole, since the scan's order is not known.
TEST(CliFailures, OneBadFileInAScannedFolderFailsAloneAndSetsTheExitCode)
{
	scratch_folder dir;
	write_file(dir.file("a.obj"), k_cube_obj);
	write_file(dir.file("b.fbx"), "not a model at all\n");
	write_file(dir.file("c.obj"), k_cube_obj);
	run_result r = run_tessaro(dir.path.string(), {});
	EXPECT_EQ(r.exit_code, 1);
	lines out = split_lines(r.out);
	EXPECT_NE(std::find(out.begin(), out.end(), "2 files converted, 1 failed."), out.end()) << r.out;
	EXPECT_EQ(std::find(out.begin(), out.end(), k_hint), out.end()) << r.out;
	EXPECT_EQ(r.err.rfind("  ! failed to parse:\n", 0), 0u) << r.err;
	EXPECT_NE(r.err.find("Not an FBX file"), std::string::npos) << r.err;
	EXPECT_EQ(stl_files_in(dir), (std::vector<std::string>{"a.stl", "c.stl"}));
}

// A refused value must stop the run before the first model: the output is banner, usage and pause
// without any file header, the error is the refusal alone, and no .stl file appears although
// cube.obj could be converted.
TEST(CliOptions, ValuesThatCannotBeHonouredAreRefusedBeforeAnyConversion)
{
	// The expected output is the same for each entry, so an entry needs only its arguments and the
	// exact refusal.
	struct refusal_case {
		std::vector<std::string> args;
		std::string err;
	};
	const std::string not_a_number = "not a number";
	const std::string not_finite = "not a finite number";
	const std::string zero = "zero would flatten the model to a point";
	const std::string unknown_unit = "unknown unit (use mm, cm, m or in)";
	// These helpers wrap the quoted value and its reason in the message of one option, so the
	// table below shows just what differs. The value is quoted exactly as it was given, including
	// a leading space or an empty text.
	auto scale = [](const std::string &text, const std::string &reason) {
		return "  ! --scale \"" + text + "\": " + reason + "\n";
	};
	auto unit = [&](const std::string &text) { return "  ! --unit \"" + text + "\": " + unknown_unit + "\n"; };
	auto threads = [](const std::string &text, const std::string &reason) {
		return "  ! --threads \"" + text + "\": " + reason + "\n";
	};
	const std::string not_whole = "not a whole number (0 for one thread per core)";
	auto option = [](const std::string &name, const std::string &text, const std::string &reason) {
		return "  ! " + name + " \"" + text + "\": " + reason + "\n";
	};
	const std::string not_a_report = "not a name for a report (e.g. --report report.jsonl)";
	// The scales test the limits of number parsing: "1e-400" is too small for a double and becomes
	// zero, "1e999" is too large and becomes infinite, and "2x", "2,5" and " 2" are not numbers as
	// a whole. The thread count 4294967296 is 2 to the power 32, one more than 32 unsigned bits
	// can hold. Letter case matters for units: "MM" is refused where "mm" is accepted.
	const std::vector<refusal_case> cases = {
		{{"--scale", "abc", "cube.obj"}, scale("abc", not_a_number)},
		{{"cube.obj", "--scale=2x"}, scale("2x", not_a_number)},
		{{"cube.obj", "--scale=2,5"}, scale("2,5", not_a_number)},
		{{"--scale=", "cube.obj"}, scale("", not_a_number)},
		{{"cube.obj", "--scale", " 2"}, scale(" 2", not_a_number)},
		{{"cube.obj", "--scale", "0"}, scale("0", zero)},
		{{"cube.obj", "--scale=-0.0"}, scale("-0.0", zero)},
		{{"cube.obj", "--scale=1e-400"}, scale("1e-400", zero)},
		{{"cube.obj", "--scale", "1e999"}, scale("1e999", not_finite)},
		{{"cube.obj", "--scale=inf"}, scale("inf", not_finite)},
		{{"cube.obj", "--scale=nan"}, scale("nan", not_finite)},
		// The argument after "--scale" is its value, whatever it says.
		{{"cube.obj", "--scale", "--keep-axes"}, scale("--keep-axes", not_a_number)},
		{{"--scale", "-h", "cube.obj"}, scale("-h", not_a_number)},
		{{"--unit", "ft", "cube.obj"}, unit("ft")},
		{{"cube.obj", "--unit=MM"}, unit("MM")},
		{{"cube.obj", "--unit="}, unit("")},
		{{"--unit", "--scale", "2", "cube.obj"}, unit("--scale")},
		{{"--threads", "two", "cube.obj"}, threads("two", not_whole)},
		{{"cube.obj", "--threads=-1"}, threads("-1", not_whole)},
		{{"cube.obj", "--threads=2.5"}, threads("2.5", not_whole)},
		{{"cube.obj", "--threads="}, threads("", not_whole)},
		{{"cube.obj", "--threads", " 2"}, threads(" 2", not_whole)},
		{{"cube.obj", "--threads", "4294967296"}, threads("4294967296", "too many threads")},
		{{"--jobs", "x", "cube.obj"}, option("--jobs", "x", "not a whole number (0 for one file per thread)")},
		{{"cube.obj", "--jobs=-2"}, option("--jobs", "-2", "not a whole number (0 for one file per thread)")},
		{{"cube.obj", "--jobs=1025"}, option("--jobs", "1025", "too many jobs (at most 1024)")},
		{{"--max-memory", "lots", "cube.obj"}, option("--max-memory", "lots", "not a memory size (e.g. 512M or 4G)")},
		{{"cube.obj", "--max-memory=4GB"}, option("--max-memory", "4GB", "not a memory size (e.g. 512M or 4G)")},
		{{"cube.obj", "--max-memory=512K"}, option("--max-memory", "512K", "too small (at least 1M)")},
		{{"cube.obj", "--max-memory=99999999T"}, option("--max-memory", "99999999T", "too large")},
		// The report is written over: a model name there is most likely the
		// first model, its report name forgotten.
		{{"--report", "cube.obj", "other.obj"}, option("--report", "cube.obj", not_a_report)},
		{{"cube.obj", "--report=out.STL"}, option("--report", "out.STL", not_a_report)},
		{{"cube.obj", "--report="}, option("--report", "", not_a_report)},
		// The first refusal ends the run; later names are not converted.
		{{"cube.obj", "--scale=0", "--unit=ft", "cube.obj"}, scale("0", zero)},
	};
	for (const refusal_case &tc : cases) {
		SCOPED_TRACE(::testing::PrintToString(tc.args));
		scratch_folder dir;
		write_file(dir.file("cube.obj"), k_cube_obj);
		run_result r = run_tessaro(dir.path.string(), tc.args);
		EXPECT_EQ(r.exit_code, 1);
		EXPECT_EQ(split_lines(r.out), concat({k_banner, k_usage, k_pause}));
		EXPECT_EQ(r.err, tc.err);
		EXPECT_EQ(stl_files_in(dir), std::vector<std::string>{});
	}
}

TEST(CliConversion, NamesBeyondTheFirst4096AreConvertedToo)
{
	scratch_folder dir;
	write_file(dir.file("cube.obj"), k_cube_obj);
	// None of the 4200 numbered files exists, so each fails quickly. With a space after each they
	// take just under 20 000 characters, within the limit given below.
	std::vector<std::string> args;
	// Short names: a Windows command line holds at most 32767 characters.
	for (int i = 0; i < 4200; i++) args.push_back(std::to_string(i));
	args.push_back("cube.obj");
	run_result r = run_tessaro(dir.path.string(), args);
	EXPECT_EQ(r.exit_code, 1);
	lines out = split_lines(r.out);
	// The tail has nine lines: two for the header, three for the conversion, two for the summary
	// and two for the pause. Checking the length first keeps `out.end() - 9` inside the vector.
	ASSERT_GE(out.size(), 9u);
	// The last name is tried and converted; the summary counts every name.
	lines tail(out.end() - 9, out.end());
	EXPECT_EQ(tail, concat({file_header("cube.obj"), converted("cube.stl"),
	                        summary(1, 4200), k_pause}));
	// Each missing name: its "cannot open" line and the reason under it.
	EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2 * 4200);
	// The real model stands last, so a list cut off anywhere before its end would leave this file
	// unwritten.
	expect_cube_stl(dir.file("cube.stl"), 1.0);
}

// The tip and the skip message must speak of the format actually written. That format can come
// from the output's extension, in any letter case, or from --3mf, so both ways are run for both
// formats.
TEST(CliConversion, ClosingLinesNameTheKindOfFileWritten)
{
	const std::string hint_3mf =
		"Tip: drop the .3mf file into https://tessaro.example/split to separate the model into parts.";
	struct kind_case {
		const char *name;
		std::vector<std::string> args;
		const char *written;    // the output file
		std::string hint;
		// Null for the two cases that name their output; they are not run a second time.
		const char *skip_line; // the summary of a second run with --skip-existing
	};
	const std::vector<kind_case> cases = {
		{"STL by name", {"a.obj", "out.stl"}, "out.stl", k_hint, nullptr},
		{"3MF by name", {"a.obj", "out.3MF"}, "out.3MF", hint_3mf, nullptr},
		{"STL of a batch", {"a.obj"}, "a.stl", k_hint, "1 file skipped: its .stl is newer than the model."},
		{"3MF of a batch", {"--3mf", "a.obj"}, "a.3mf", hint_3mf, "1 file skipped: its .3mf is newer than the model."},
	};
	for (const kind_case &tc : cases) {
		SCOPED_TRACE(tc.name);
		scratch_folder dir;
		write_file(dir.file("a.obj"), k_cube_obj);
		auto now = std::filesystem::file_time_type::clock::now();
		// Moving the model's time two minutes back makes the output of the first run clearly
		// newer, even on a file system that stores coarse times. The second run with
		// --skip-existing depends on that.
		std::filesystem::last_write_time(dir.path / "a.obj", now - std::chrono::minutes(2));
		run_result r = run_tessaro(dir.path.string(), tc.args);
		EXPECT_EQ(r.exit_code, 0) << r.err;
		EXPECT_TRUE(std::filesystem::exists(dir.path / tc.written));
		lines out = split_lines(r.out);
		ASSERT_GE(out.size(), 3u);
		// The pause takes the last two lines, a blank one and its text, so the tip is the third
		// line from the end.
		EXPECT_EQ(out[out.size() - 3], tc.hint) << r.out;
		if (!tc.skip_line) continue;
		std::vector<std::string> again = {"--skip-existing"};
		again.insert(again.end(), tc.args.begin(), tc.args.end());
		// Nothing is converted this time, yet the run still counts as a success and still ends
		// with the tip for the right kind of file.
		r = run_tessaro(dir.path.string(), again);
		EXPECT_EQ(r.exit_code, 0) << r.err;
		out = split_lines(r.out);
		EXPECT_NE(std::find(out.begin(), out.end(), tc.skip_line), out.end()) << r.out;
		EXPECT_EQ(out[out.size() - 3], tc.hint) << r.out;
	}
}

// A model followed by a name ending in .stl, in any letter case, is one job with a named output
// and not two inputs. The output keeps its spelling, and no cube.stl appears beside it.
TEST(CliConversion, PairModeWritesTheNamedFile)
{
	scratch_folder dir;
	write_file(dir.file("cube.obj"), k_cube_obj);
	run_result r = run_tessaro(dir.path.string(), {"cube.obj", "out.STL"});
	EXPECT_EQ(r.exit_code, 0);
	EXPECT_EQ(split_lines(r.out), concat({k_banner, file_header("cube.obj"),
	                                      converted("out.STL"), summary(1, 0),
	                                      {k_hint}, k_pause}));
	EXPECT_EQ(r.err, "");
	// Without --keep-axes an OBJ file keeps its axes: the loader knows none.
	expect_cube_stl(dir.file("out.STL"), 1.0);
	EXPECT_EQ(stl_files_in(dir), std::vector<std::string>{"out.STL"});
}

// An STL file is converted when named with an output of its own: to
// rescale it, say. STL states no unit, so the unit asked for is only said
// to be unknown, and the scale still applies.
TEST(CliConversion, AnStlInputNamedWithItsOutputIsRescaled)
{
	scratch_folder dir;
	write_file(dir.file("cube.obj"), k_cube_obj);
	// The STL input is made by the program itself, so the second run can be checked against a
	// known cube. If this step fails there is nothing to rescale, hence the ASSERT.
	ASSERT_EQ(run_tessaro(dir.path.string(), {"cube.obj", "part.stl"}).exit_code, 0);
	run_result r = run_tessaro(dir.path.string(), {"part.stl", "part-mm.stl", "--unit", "mm", "--scale", "2"});
	EXPECT_EQ(r.exit_code, 0) << r.err;
	EXPECT_EQ(r.err, "");
	lines out = split_lines(r.out);
	EXPECT_NE(std::find(out.begin(), out.end(), "  OK  part-mm.stl" + k_cube_ok_tail), out.end()) << r.out;
	// The rescaled copy must have a volume of 8 and the input must keep its volume of 1, so the
	// scale went into the new file alone.
	expect_cube_stl(dir.file("part-mm.stl"), 2.0);
	expect_cube_stl(dir.file("part.stl"), 1.0);
}

TEST(CliConversion, BothScaleFormsGiveTheSameFile)
{
	// One way to write the options together with the lines it should add. `size` is the side as
	// printed and `scale` the same value as a number, used to check the file itself.
	struct scale_case {
		std::vector<std::string> args;
		std::vector<std::string> unit_lines;
		std::string scale_line;
		double scale;
		std::string size;
	};
	const std::string no_unit = "  file states no unit: coordinates left as they are, not converted to ";
	// The scale is printed as a plain number however it was written, so "2.5e1" shows as 25. The
	// unit may be printed differently from the option's value: "in" appears as "inch".
	const std::vector<scale_case> cases = {
		{{"cube.obj"}, {}, "", 1.0, "1.0"},
		{{"--scale", "2", "cube.obj"}, {}, "  scaling output by 2", 2.0, "2.0"},
		{{"cube.obj", "--scale=2"}, {}, "  scaling output by 2", 2.0, "2.0"},
		{{"--scale=0.5", "cube.obj", "--keep-axes"}, {}, "  scaling output by 0.5", 0.5, "0.5"},
		{{"--scale=2.5e1", "cube.obj"}, {}, "  scaling output by 25", 25.0, "25.0"},
		// An OBJ file states no unit: it is left alone, and the scale still
		// applies.
		{{"cube.obj", "--unit", "mm", "--scale", "2"}, {no_unit + "mm"}, "  scaling output by 2", 2.0, "2.0"},
		{{"--unit=in", "cube.obj"}, {no_unit + "inch"}, "", 1.0, "1.0"},
	};
	std::vector<uint8_t> scaled_by_2;
	for (const scale_case &tc : cases) {
		SCOPED_TRACE(::testing::PrintToString(tc.args));
		scratch_folder dir;
		write_file(dir.file("cube.obj"), k_cube_obj);
		run_result r = run_tessaro(dir.path.string(), tc.args);
		EXPECT_EQ(r.exit_code, 0);
		// The expected order is reading, unit, scaling, OK, size. An empty scale_line stands for a
		// run without a scaling line, not for a blank one.
		lines steps = concat({{k_cube_reading}, tc.unit_lines});
		if (!tc.scale_line.empty()) steps.push_back(tc.scale_line);
		steps.push_back("  OK  cube.stl" + k_cube_ok_tail);
		steps.push_back("      size " + tc.size + " x " + tc.size + " x " + tc.size);
		EXPECT_EQ(split_lines(r.out),
		          concat({k_banner, file_header("cube.obj"), steps, summary(1, 0), {k_hint}, k_pause}));
		EXPECT_EQ(r.err, "");
		expect_cube_stl(dir.file("cube.stl"), tc.scale);
		// Three of the cases scale by 2. The first stores its file and the others must match it
		// byte for byte, which is stricter than the check of count and volume.
		if (tc.scale == 2.0) {
			std::vector<uint8_t> bytes = read_file(dir.file("cube.stl"));
			if (scaled_by_2.empty()) scaled_by_2 = bytes;
			else EXPECT_EQ(bytes, scaled_by_2);
		}
	}
}

// A grid big enough for the load to hand work to the pool and for the
// writer to encode on several threads: whatever thread count is asked for,
// the file is the same.
TEST(CliConversion, EveryThreadCountWritesTheSameFile)
{
	// Each quad gives two triangles, so the output holds 80 000 of them and takes 84 + 50 * 80 000
	// = 4 000 084 bytes.
	constexpr int k_side = 200; // 40 000 quads, a file of about 2 MB
	std::string obj;
	obj.reserve(3u << 20);
	char line[96];
	for (int y = 0; y <= k_side; y++) {
		for (int x = 0; x <= k_side; x++) {
			// The height jumps from vertex to vertex, for example 0, 7 and 3 for the first three
			// of row 0. Triangles that ended up in the wrong place would therefore change the
			// bytes of the file.
			snprintf(line, sizeof(line), "v %d.25 %d.5 %d\n", x, y, (x * 7 + y * 3) % 11);
			obj += line;
		}
	}
	for (int y = 0; y < k_side; y++) {
		for (int x = 0; x < k_side; x++) {
			// OBJ counts vertices from 1, and a row has k_side + 1 = 201 of them, so the quad at x
			// = 0, y = 1 starts at vertex 202. The face goes on to the right neighbour, the vertex
			// above that one and the vertex above the start.
			int a = y * (k_side + 1) + x + 1;
			snprintf(line, sizeof(line), "f %d %d %d %d\n", a, a + 1, a + k_side + 2, a + k_side + 1);
			obj += line;
		}
	}
	scratch_folder dir;
	write_file(dir.file("grid.obj"), obj);
	std::vector<uint8_t> first;
	for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{
	         {"--threads", "1", "grid.obj"}, {"--threads=2", "grid.obj"}, {"grid.obj", "--threads", "3"},
	         {"--threads", "0", "grid.obj"}, {"grid.obj"}, {"--threads=4096", "grid.obj"}}) {
		// The list covers one thread, a few, the automatic count in both spellings (0 and no
		// option at all) and far more threads than the work needs.
		SCOPED_TRACE(::testing::PrintToString(args));
		run_result r = run_tessaro(dir.path.string(), args);
		ASSERT_EQ(r.exit_code, 0) << r.err;
		std::vector<uint8_t> bytes = read_file(dir.file("grid.stl"));
		ASSERT_EQ(bytes.size(), 84u + 50u * 2 * k_side * k_side);
		// The first run, with a single thread, sets the reference for the rest. Its size was
		// checked just before, so an empty file cannot become the reference.
		if (first.empty()) first = bytes;
		else EXPECT_EQ(bytes, first);
	}
}

TEST(CliConversion, BatchWritesEachFileNextToItself)
{
	scratch_folder dir;
	// The dot in the folder's name must not be taken for the start of an extension:
	// "old.files/model" has to become "old.files/model.stl" and not "old.stl".
	std::filesystem::create_directory(dir.path / "old.files");
	write_file(dir.file("a.obj"), k_cube_obj);
	write_file(dir.file("B.OBJ"), k_cube_obj);
	write_file(dir.file("model"), k_cube_obj);
	write_file(dir.file("old.files/model"), k_cube_obj);

	// The last name does not end in an output extension, so the four names are a batch. Each
	// output lands beside its input, with the extension replaced or, for "model", added.
	run_result r = run_tessaro(dir.path.string(), {"a.obj", "B.OBJ", "model", "old.files/model"});
	EXPECT_EQ(r.exit_code, 0);
	EXPECT_EQ(split_lines(r.out),
	          concat({k_banner, file_header("a.obj"), converted("a.stl"),
	                  file_header("B.OBJ"), converted("B.stl"), file_header("model"),
	                  converted("model.stl"), file_header("old.files/model"),
	                  converted("old.files/model.stl"), summary(4, 0), {k_hint},
	                  k_pause}));
	EXPECT_EQ(r.err, "");
	for (const char *name : {"a.stl", "B.stl", "model.stl", "old.files/model.stl"}) {
		SCOPED_TRACE(name);
		expect_cube_stl(dir.file(name), 1.0);
	}
}

TEST(CliConversion, SummaryCountsFailuresAndDropsTheHint)
{
	struct summary_case {
		const char *name;
		std::vector<std::string> args;
		lines out; // after the banner
		std::string err;
		int exit_code;
	};
	// The two failures among five show that the run goes on after an error and that a failed open
	// leaves just the file's header in the output. When the output's folder is missing the reading
	// line does appear, so that failure comes after the model was opened.
	const std::vector<summary_case> cases = {
		{"batch of two",
		 {"a.obj", "b.obj"},
		 concat({file_header("a.obj"), converted("a.stl"), file_header("b.obj"),
		         converted("b.stl"), summary(2, 0), {k_hint}}),
		 "",
		 0},
		{"two of five fail",
		 {"a.obj", "gone1.obj", "b.obj", "gone2.fbx", "c.obj"},
		 concat({file_header("a.obj"), converted("a.stl"), file_header("gone1.obj"),
		         file_header("b.obj"), converted("b.stl"), file_header("gone2.fbx"),
		         file_header("c.obj"), converted("c.stl"), summary(3, 2)}),
		 "  ! cannot open gone1.obj\n" + k_missing + "  ! cannot open gone2.fbx\n" + k_missing,
		 1},
		// ".stl" is too short for pair mode: both names are inputs, and the
		// second one would be its own output.
		{"a model and the name .stl",
		 {"a.obj", ".stl"},
		 concat({file_header("a.obj"), converted("a.stl"), file_header(".stl"),
		         summary(1, 1)}),
		 "  ! output name would overwrite the input .stl\n",
		 1},
		{"output that cannot be created",
		 {"a.obj", "no-such-folder/out.stl"},
		 concat({file_header("a.obj"), {k_cube_reading}, summary(0, 1)}),
		 "  ! cannot write no-such-folder/out.stl\n      (its folder does not exist)\n",
		 1},
	};
	for (const summary_case &tc : cases) {
		SCOPED_TRACE(tc.name);
		scratch_folder dir;
		for (const char *name : {"a.obj", "b.obj", "c.obj"}) write_file(dir.file(name), k_cube_obj);
		run_result r = run_tessaro(dir.path.string(), tc.args);
		EXPECT_EQ(r.exit_code, tc.exit_code);
		EXPECT_EQ(split_lines(r.out), concat({k_banner, tc.out, k_pause}));
		EXPECT_EQ(r.err, tc.err);
	}
}

TEST(CliConversion, FolderScanConvertsTheModelsItFinds)
{
	scratch_folder dir;
	// A single model covers the singular wording in both places, "1 model file" and "1 file
	// converted", and makes the scan's order irrelevant, so the whole output can be compared.
	write_file(dir.file("only.obj"), k_cube_obj);
	run_result r = run_tessaro(dir.path.string(), {});
	EXPECT_EQ(r.exit_code, 0);
	EXPECT_EQ(split_lines(r.out),
	          concat({k_banner, {"", "Found 1 model file in this folder."}, file_header("only.obj"),
	                  converted("only.stl"), summary(1, 0), {k_hint}, k_pause}));
	expect_cube_stl(dir.file("only.stl"), 1.0);
}

#ifndef _WIN32

// A conversion that fails part of the way must leave the folder as it was. The earlier output is
// plain text, so any write to it would show, and the folder may hold nothing beyond the two files
// put there.
TEST(CliConversion, FailedConversionLeavesAnEarlierStlAsItWas)
{
	struct failing_case {
		const char *name;
		std::string input;
		std::string model;
		std::string err_start;
	};
	// The first model is readable but contains a line element instead of faces, so it fails after
	// the load. The second begins like an FBX text file and ends inside open braces, so it fails
	// during the load.
	const std::vector<failing_case> cases = {
		{"no triangles", "model.obj", "v 0 0 0\nv 1 0 0\nl 1 2\n", "  ! no triangles found"},
		{"damaged file", "model.fbx", "; FBX 7.4.0 project file\nObjects: {\n  Geometry: 1, \"Geometry::a\", \"Mesh\" {\n",
		 "  ! failed to parse:"},
	};
	for (const failing_case &tc : cases) {
		SCOPED_TRACE(tc.name);
		scratch_folder dir;
		write_file(dir.file(tc.input), tc.model);
		const std::string earlier = "an STL from an earlier run";
		write_file(dir.file("model.stl"), earlier);
		const std::string &input = tc.input;
		run_result r = run_tessaro(dir.path.string(), {input});
		EXPECT_EQ(r.exit_code, 1);
		EXPECT_EQ(r.err.rfind(tc.err_start, 0), 0u) << r.err;
		EXPECT_EQ(read_file(dir.file("model.stl")), std::vector<uint8_t>(earlier.begin(), earlier.end()));
		std::vector<std::string> entries;
		// The listing takes in each entry of the folder, not just .stl files, so a temporary file
		// left behind by the failed run would be found too.
		for (const auto &e : std::filesystem::directory_iterator(dir.path)) entries.push_back(e.path().filename().string());
		std::sort(entries.begin(), entries.end());
		EXPECT_EQ(entries, (std::vector<std::string>{input, "model.stl"}));
	}
}

// A grid of 400 x 400 quads: big enough that the library reports progress
// many times over and the load takes longer than a redraw interval in a
// debug build.
std::string grid_obj()
{
	std::string grid;
	// A row has 401 vertices, so the faces below count in steps of n + 1. The 160 000 quads become
	// 320 000 triangles.
	const int n = 400;
	for (int y = 0; y <= n; y++)
		for (int x = 0; x <= n; x++) grid += "v " + std::to_string(x) + ".125 " + std::to_string(y) + ".5 0.0625\n";
	for (int y = 0; y < n; y++) {
		for (int x = 0; x < n; x++) {
			int a = y * (n + 1) + x + 1;
			grid += "f " + std::to_string(a) + " " + std::to_string(a + 1) + " " + std::to_string(a + n + 2) + " " +
			        std::to_string(a + n + 1) + "\n";
		}
	}
	return grid;
}

TEST(CliProgress, RedirectedOutputHoldsNoProgressText)
{
	scratch_folder dir;
	// The size of the grid matters here: with a small model no progress might be reported at all,
	// and the test would prove nothing.
	write_file(dir.file("grid.obj"), grid_obj());
	run_result r = run_tessaro(dir.path.string(), {"grid.obj"});
	EXPECT_EQ(r.exit_code, 0) << r.err;
	// A redraw starts with a carriage return and shows a percentage. Neither may reach a file,
	// where it would stay as clutter.
	EXPECT_EQ(r.out.find('\r'), std::string::npos);
	EXPECT_EQ(r.out.find('%'), std::string::npos);
	lines out = split_lines(r.out);
	// Banner, blank line and file name take indices 0 to 3, so reading, OK and size stand at 4, 5
	// and 6.
	ASSERT_GE(out.size(), 7u);
	EXPECT_EQ(out[4].rfind("  reading ", 0), 0u) << out[4];
	EXPECT_EQ(out[4].substr(out[4].size() - 4), " ...") << out[4];
	// 84 + 50 * 320 000 = 16 000 084 bytes, which is 15.3 MB when a megabyte is 1024 * 1024 bytes.
	EXPECT_EQ(out[5], "  OK  grid.stl  (320000 triangles from 1 mesh, 15.3 MB)");
	EXPECT_EQ(out[6], "      size 400.0 x 400.0 x 0.0");
}

TEST(CliProgress, OnATerminalTheReadingLineIsRedrawnAndFinishedBeforeTheNextLine)
{
	scratch_folder dir;
	const std::string grid = grid_obj();
	write_file(dir.file("grid.obj"), grid);
	char size[32];
	snprintf(size, sizeof(size), "%.1f MB", (double)grid.size() / (1024.0 * 1024.0));
	// A pseudo-terminal is a pair of ends: the program gets one and takes it for a terminal, while
	// the test reads from the other what would appear on the screen. O_NOCTTY keeps it from
	// becoming the controlling terminal of the test process.
	int master = posix_openpt(O_RDWR | O_NOCTTY);
	if (master < 0) GTEST_SKIP() << "no pseudo-terminal available here";
	// The other end cannot be opened until grantpt has set its permissions and unlockpt has
	// released it.
	ASSERT_EQ(grantpt(master), 0);
	ASSERT_EQ(unlockpt(master), 0);
	const std::string slave_name = ptsname(master);

	std::string exe = TESSARO_EXE, input = "grid.obj";
	char *argv[] = {exe.data(), input.data(), nullptr};
	fflush(nullptr);
	pid_t pid = fork();
	if (pid == 0) {
		int in = open("/dev/null", O_RDONLY);
		// Only the child opens this end. If the test held it open as well, its read loop would not
		// end when the program does.
		int out = open(slave_name.c_str(), O_RDWR | O_NOCTTY);
		if (in < 0 || out < 0 || chdir(dir.path.c_str()) != 0) _exit(126);
		dup2(in, 0);
		dup2(out, 1);
		dup2(out, 2);
		close(master);
		execv(argv[0], argv);
		_exit(127);
	}
	ASSERT_GT(pid, 0);
	// Read while the program runs; the terminal ends with an error once the
	// program has closed its side.
	std::string text;
	char chunk[4096];
	// The reading has to come before waitpid: a terminal buffers a limited amount, and a program
	// that filled it would block while the test waited for it to end. The loop stops at end of
	// input or at an error.
	for (;;) {
		ssize_t got = read(master, chunk, sizeof(chunk));
		if (got <= 0) break;
		text.append(chunk, (size_t)got);
	}
	int status = 0;
	ASSERT_EQ(waitpid(pid, &status, 0), pid);
	close(master);
	EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << text;

	// The terminal turns each line end into "\r\n"; a lone "\r" is a
	// redraw. Everything from the reading line to the OK line is one line
	// whose last drawing is the reading text with the share blanked out.
	const std::string reading = std::string("  reading ") + size + " ...";
	size_t start = text.find(reading);
	size_t ok = text.find("  OK  grid.stl");
	ASSERT_NE(start, std::string::npos) << text;
	ASSERT_NE(ok, std::string::npos) << text;
	// Cut from the first drawing up to the OK line, so that it contains each redraw and the line
	// end that closes them.
	std::string line = text.substr(start, ok - start);
	ASSERT_GE(line.size(), 2u);
	EXPECT_EQ(line.substr(line.size() - 2), "\r\n") << line;
	// With the final "\r\n" removed, any "\n" left would mean that the progress was spread over
	// several lines, and any "\r" left is a redraw.
	line.resize(line.size() - 2);
	EXPECT_EQ(line.find('\n'), std::string::npos) << line;
	size_t redraws = (size_t)std::count(line.begin(), line.end(), '\r');
	if (redraws == 0) {
		EXPECT_EQ(line, reading); // a load too quick for any redraw
	} else {
		// Each redraw shows a share ("  reading 7.6 MB ...  42%"), the
		// last one blanks it.
		EXPECT_EQ(line.substr(line.rfind('\r')), "\r" + reading + "     ") << line;
		// Walks over the redraws except the last, which was checked above. Each round takes the
		// text between one "\r" and the next, and the next round starts at that second "\r".
		size_t at = 0;
		for (size_t i = 0; i + 1 < redraws; i++) {
			size_t from = line.find('\r', at);
			size_t to = line.find('\r', from + 1);
			std::string drawn = line.substr(from + 1, to - from - 1);
			EXPECT_EQ(drawn.substr(0, reading.size()), reading) << drawn;
			// The share takes five columns, as in "  42%", so each drawing has the same length.
			// The five blanks of the last drawing then cover it completely.
			EXPECT_EQ(drawn.size(), reading.size() + 5) << drawn;
			EXPECT_EQ(drawn.back(), '%') << drawn;
			at = to;
		}
	}
}

// Shows the function four kinds of stream. Its answer must be true for the pseudo-terminal alone,
// because progress text is meant for a screen that can be redrawn.
TEST(CliProgress, OnlyATerminalCountsAsOne)
{
	scratch_folder dir;
	FILE *file = fopen(dir.file("log.txt").c_str(), "w");
	ASSERT_NE(file, nullptr);
	EXPECT_FALSE(platform_is_terminal(file));
	fclose(file);

	int pipe_ends[2];
	ASSERT_EQ(pipe(pipe_ends), 0);
	// From here on the stream owns the write end, and fclose closes it. That is why just the read
	// end is closed by hand afterwards.
	FILE *piped = fdopen(pipe_ends[1], "w");
	ASSERT_NE(piped, nullptr);
	EXPECT_FALSE(platform_is_terminal(piped));
	fclose(piped);
	close(pipe_ends[0]);

	// The null device is a character device, as a terminal is, so a check of the file type alone
	// would take it for one.
	FILE *null_device = fopen("/dev/null", "w");
	ASSERT_NE(null_device, nullptr);
	EXPECT_FALSE(platform_is_terminal(null_device));
	fclose(null_device);

	int master = posix_openpt(O_RDWR | O_NOCTTY);
	if (master < 0) GTEST_SKIP() << "no pseudo-terminal available here";
	ASSERT_EQ(grantpt(master), 0);
	ASSERT_EQ(unlockpt(master), 0);
	// The test opens the far end itself and wraps it in a stream. The near end must stay open
	// until fclose, since closing it would hang up the terminal.
	int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
	ASSERT_GE(slave, 0);
	FILE *terminal = fdopen(slave, "w");
	ASSERT_NE(terminal, nullptr);
	EXPECT_TRUE(platform_is_terminal(terminal));
	fclose(terminal);
	close(master);
}

TEST(CliOutput, NewFilesAreCreatedOnlyWhereNoneExists)
{
	scratch_folder dir;
	const std::string fresh = dir.file("fresh.tmp");
	// `exists` is set to the opposite of the expected answer before each call in this test, so a
	// function that never wrote to it would be caught.
	bool exists = true;
	FILE *file = platform_create_new_file(fresh.c_str(), &exists);
	ASSERT_NE(file, nullptr);
	EXPECT_FALSE(exists);
	fputs("new", file);
	fclose(file);

	// Taken names: a file keeps its bytes, and a link, also one that leads
	// nowhere yet, is not followed.
	write_file(dir.file("taken.tmp"), "earlier");
	const std::string target = dir.file("target.txt");
	// The link leads to a name that does not exist. An ordinary open for writing would follow it
	// and create target.txt; here the link itself has to count as a taken name.
	std::filesystem::create_symlink(target, dir.path / "link.tmp");
	for (const char *name : {"fresh.tmp", "taken.tmp", "link.tmp"}) {
		SCOPED_TRACE(name);
		exists = false;
		EXPECT_EQ(platform_create_new_file(dir.file(name).c_str(), &exists), nullptr);
		EXPECT_TRUE(exists);
	}
	EXPECT_EQ(read_file(fresh), (std::vector<uint8_t>{'n', 'e', 'w'}));
	EXPECT_EQ(read_file(dir.file("taken.tmp")).size(), 7u);
	// The target must still be missing after the loop, which proves that the call did not write
	// through the link.
	EXPECT_FALSE(std::filesystem::exists(target));

	// A folder that does not exist is a failure, not a taken name.
	exists = true;
	EXPECT_EQ(platform_create_new_file(dir.file("missing/x.tmp").c_str(), &exists), nullptr);
	EXPECT_FALSE(exists);
}

// Stopped by SIGTERM, SIGINT or SIGHUP while it writes, the program removes
// its temporary output, keeps the earlier output, and ends by the signal.
TEST(CliInterrupt, ASignalDuringTheWriteRemovesTheTemporaryFileAndKeepsTheEarlierOutput)
{
	scratch_folder dir;
	std::string grid;
	// 250 000 triangles make an output of about 12 MB, so that the write lasts long enough for the
	// loop below to catch it under way.
	const int n = 500;
	for (int y = 0; y <= n; y++)
		for (int x = 0; x <= n; x++) grid += "v " + std::to_string(x) + " " + std::to_string(y) + " 0\n";
	for (int y = 0; y < n; y++)
		for (int x = 0; x < n; x++) {
			int a = y * (n + 1) + x + 1;
			grid += "f " + std::to_string(a) + " " + std::to_string(a + 1) + " " + std::to_string(a + n + 2) + "\n";
		}
	write_file(dir.file("grid.obj"), grid);
	for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
		SCOPED_TRACE(signal_number);
		const std::string earlier = "the earlier output";
		// Written anew for each signal, so that each round starts with the same earlier output in
		// place.
		write_file(dir.file("grid.stl"), earlier);
		std::string exe = TESSARO_EXE, input = "grid.obj";
		char *argv[] = {exe.data(), input.data(), nullptr};
		fflush(nullptr);
		pid_t pid = fork();
		if (pid == 0) {
			// One descriptor, open for both reading and writing, serves all three streams: this
			// test judges the program by its folder and the way it ends, not by its text.
			int null_fd = open("/dev/null", O_RDWR);
			if (null_fd < 0 || chdir(dir.path.c_str()) != 0) _exit(126);
			dup2(null_fd, 0);
			dup2(null_fd, 1);
			dup2(null_fd, 2);
			execv(argv[0], argv);
			_exit(127);
		}
		ASSERT_GT(pid, 0);
		// Wait for the temporary file to fill, then stop the program. (Not
		// the moment it appears: the writer registers it for removal right
		// after creating it, and a signal in between would leave it.)
		auto temporaries = [&](bool filled_only) {
			std::vector<std::string> names;
			for (const auto &e : std::filesystem::directory_iterator(dir.path)) {
				std::string name = e.path().filename().string();
				if (name.size() <= 4 || name.substr(name.size() - 4) != ".tmp") continue;
				// The program may rename or remove the file between the listing and this call. The
				// form with an error code keeps that from throwing an exception.
				std::error_code ignored;
				if (!filled_only || std::filesystem::file_size(e.path(), ignored) > 0) names.push_back(name);
			}
			return names;
		};
		bool seen = false;
		int status = 0;
		// Polls about every 200 microseconds. The look at waitpid ends the loop when the program
		// is gone without a temporary file having been seen, as it would otherwise run forever.
		while (!seen) {
			seen = !temporaries(true).empty();
			if (!seen && waitpid(pid, &status, WNOHANG) == pid) break;
			if (!seen) usleep(200);
		}
		// When the loop was left because the program ended, waitpid has already collected it and
		// its number may belong to another process. Stopping here keeps the kill below from being
		// sent to it.
		ASSERT_TRUE(seen) << "the program ended before its temporary file was seen";
		kill(pid, signal_number);
		ASSERT_EQ(waitpid(pid, &status, 0), pid);
		// Ending by the signal itself is required. A program that cleaned up and then called exit
		// would have an exit code instead, and WIFSIGNALED would be false.
		EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal_number) << status;
		// Asks for empty temporary files too, since after the end none may remain, filled or not.
		EXPECT_EQ(temporaries(false), std::vector<std::string>{});
		EXPECT_EQ(read_file(dir.file("grid.stl")), std::vector<uint8_t>(earlier.begin(), earlier.end()));
	}
}

#endif

namespace {

// A batch of every kind of outcome: converted, converted with warnings,
// failed to parse, a folder, a missing file and a name that would be its
// own output.
struct mixed_batch {
	scratch_folder dir;
	// The grid takes far longer than the rest, so that with several jobs
	// the files after it are done first.
	std::vector<std::string> names = {"grid.obj", "cube.obj",  "empty.obj", "flat.obj", "dir.obj",
	                                  "gone.obj", "cube2.obj", "model.stl", "nan.obj",  "cube3.obj"};
	// Kept as a member because the expected reading line and the report both need its size in
	// bytes.
	std::string grid;
	mixed_batch()
	{
		// 100 x 100 quads on the plane z = 0 (an OBJ file keeps its axes).
		const int n = 100;
		for (int y = 0; y <= n; y++)
			for (int x = 0; x <= n; x++) grid += "v " + std::to_string(x) + " " + std::to_string(y) + " 0\n";
		for (int y = 0; y < n; y++) {
			for (int x = 0; x < n; x++) {
				int a = y * (n + 1) + x + 1;
				grid += "f " + std::to_string(a) + " " + std::to_string(a + 1) + " " + std::to_string(a + n + 2) + " " +
				        std::to_string(a + n + 1) + "\n";
			}
		}
		write_file(dir.file("grid.obj"), grid);
		for (const char *name : {"cube.obj", "cube2.obj", "cube3.obj"}) write_file(dir.file(name), k_cube_obj);
		write_file(dir.file("empty.obj"), "");
		// The second face names just two corners, so it is reported as degenerate and the file
		// still counts as converted. The text is 38 bytes long, the size the tests expect to see.
		write_file(dir.file("flat.obj"), "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\nf 1 2\n");
		// The second triangle uses the vertex with the NaN coordinate and is skipped with a
		// warning; the first is written. This text is 50 bytes long.
		write_file(dir.file("nan.obj"), "v 0 0 0\nv 1 0 0\nv 0 1 0\nv nan 0 0\nf 1 2 3\nf 4 2 3\n");
		// As an input its derived output would be the file itself, so it is refused for its name,
		// and the content plays no part.
		write_file(dir.file("model.stl"), "solid x\nendsolid x\n");
		std::filesystem::create_directory(dir.path / "dir.obj");
	}
	// The options go first and the ten names after them in their fixed order, which is also the
	// order the tests expect in the output and the report.
	std::vector<std::string> args(const std::vector<std::string> &options) const
	{
		std::vector<std::string> all = options;
		all.insert(all.end(), names.begin(), names.end());
		return all;
	}
};

// The report's lines without the time each file took, which differs
// from run to run.
lines report_without_seconds(const std::string &path)
{
	std::vector<uint8_t> bytes = read_file(path);
	lines result = split_lines(std::string(bytes.begin(), bytes.end()));
	for (std::string &line : result) {
		// Removes the field from its comma up to the closing brace: {"a":1,"seconds":0.2} becomes
		// {"a":1}. A line without the field stays as it is and then differs from the expected one.
		size_t at = line.find(",\"seconds\":");
		size_t end = line.rfind('}');
		if (at != std::string::npos && end != std::string::npos && end > at) line.erase(at, end - at);
	}
	return result;
}

} // namespace

// The run with one job is compared in full with fixed lines. The runs with more jobs are compared
// with it, including the error stream and the report, so output mixed between files would show up
// in any of the three.
TEST(CliBatch, SeveralJobsPrintEachFileWholeInListOrderAsOneJobDoes)
{
	mixed_batch batch;
	run_result one = run_tessaro(batch.dir.path.string(), batch.args({"--jobs", "1", "--report", "one.jsonl"}));
	lines one_report = report_without_seconds(batch.dir.file("one.jsonl"));
	EXPECT_EQ(one.exit_code, 1);
	char grid_size[32];
	snprintf(grid_size, sizeof(grid_size), "%.1f KB", (double)batch.grid.size() / 1024.0);
	// Six files convert: the grid, the three cubes, and flat.obj and nan.obj with a warning each.
	// Four fail: the empty file, the folder, the missing file and model.stl. Their messages go to
	// stderr, which is why some headers here have no line under them.
	const lines expected_out = concat(
		{k_banner, file_header("grid.obj"),
		 {std::string("  reading ") + grid_size + " ...", "  OK  grid.stl  (20000 triangles from 1 mesh, 976.6 KB)",
		  "      size 100.0 x 100.0 x 0.0"},
		 file_header("cube.obj"), converted("cube.stl"), file_header("empty.obj"), {reading_line(0)},
		 file_header("flat.obj"),
		 {reading_line(38), "  OK  flat.stl  (1 triangles from 1 mesh, 134.0 B)", "      size 1.0 x 1.0 x 0.0",
		  "      (1 degenerate face skipped)"},
		 file_header("dir.obj"), file_header("gone.obj"), file_header("cube2.obj"), converted("cube2.stl"),
		 file_header("model.stl"), file_header("nan.obj"),
		 {reading_line(50), "  OK  nan.stl  (1 triangles from 1 mesh, 134.0 B)", "      size 1.0 x 1.0 x 0.0",
		  "      (1 triangle with a corner at infinity or NaN skipped)"},
		 file_header("cube3.obj"), converted("cube3.stl"), summary(6, 4), k_pause});
	EXPECT_EQ(split_lines(one.out), expected_out);

	// More jobs than files too: every run prints and reports the same.
	for (const char *jobs : {"3", "16"}) {
		SCOPED_TRACE(jobs);
		// The outputs of the previous run are removed, so that the cube checked below can only
		// come from this one. model.stl stays because it is one of the inputs.
		for (const std::string &stl : stl_files_in(batch.dir)) {
			if (stl != "model.stl") std::filesystem::remove(batch.dir.path / stl);
		}
		run_result many = run_tessaro(batch.dir.path.string(), batch.args({"--report=many.jsonl", "--jobs", jobs}));
		EXPECT_EQ(many.exit_code, one.exit_code);
		EXPECT_EQ(many.out, one.out);
		EXPECT_EQ(many.err, one.err);
		EXPECT_EQ(report_without_seconds(batch.dir.file("many.jsonl")), one_report);
		expect_cube_stl(batch.dir.file("cube3.stl"), 1.0);
	}
}

TEST(CliBatch, TheReportHasOneLinePerFileInListOrder)
{
	mixed_batch batch;
	run_result r = run_tessaro(batch.dir.path.string(), batch.args({"--jobs=2", "--report", "report.jsonl"}));
	EXPECT_EQ(r.exit_code, 1);
	// Builds the expected report line of a converted file. The bytes written follow from the
	// triangles: 12 give 84 + 600 = 684.
	auto ok = [](const std::string &input, const std::string &output, const std::string &warnings, int bytes_read,
	             int triangles) {
		return "{\"input\":\"" + input + "\",\"output\":\"" + output + "\",\"status\":\"ok\",\"triangles\":" +
		       std::to_string(triangles) + ",\"meshes\":1,\"warnings\":[" + warnings +
		       "],\"failure\":null,\"bytes_read\":" + std::to_string(bytes_read) + ",\"bytes_written\":" +
		       std::to_string(84 + 50 * triangles) + "}";
	};
	// `output` is passed together with its quotes, so that the refused model.stl can have a bare
	// null there. In the texts "\\n" is the two characters of the JSON escape, since a real line
	// break would split the entry.
	auto failed = [](const std::string &input, const std::string &output, const std::string &failure) {
		return "{\"input\":\"" + input + "\",\"output\":" + output +
		       ",\"status\":\"failed\",\"triangles\":0,\"meshes\":0,\"warnings\":[],\"failure\":\"" + failure +
		       "\",\"bytes_read\":0,\"bytes_written\":0}";
	};
	const int cube = (int)k_cube_obj.size();
	const lines expected = {
		ok("grid.obj", "grid.stl", "", (int)batch.grid.size(), 20000),
		ok("cube.obj", "cube.stl", "", cube, 12),
		failed("empty.obj", "\"empty.stl\"", "failed to parse:\\norvo v0.23.0 error: Empty file"),
		ok("flat.obj", "flat.stl", "\"1 degenerate face skipped\"", 38, 1),
		failed("dir.obj", "\"dir.stl\"", "cannot open dir.obj\\n(it is a folder)"),
		failed("gone.obj", "\"gone.stl\"", "cannot open gone.obj\\n(no such file or folder)"),
		ok("cube2.obj", "cube2.stl", "", cube, 12),
		failed("model.stl", "null", "output name would overwrite the input model.stl"),
		ok("nan.obj", "nan.stl", "\"1 triangle with a corner at infinity or NaN skipped\"", 50, 1),
		ok("cube3.obj", "cube3.stl", "", cube, 12),
	};
	lines report = report_without_seconds(batch.dir.file("report.jsonl"));
	EXPECT_EQ(report, expected);

	// Each line ends with the time the file took, a plain number.
	std::vector<uint8_t> bytes = read_file(batch.dir.file("report.jsonl"));
	for (const std::string &line : split_lines(std::string(bytes.begin(), bytes.end()))) {
		size_t at = line.find(",\"seconds\":");
		ASSERT_NE(at, std::string::npos) << line;
		char *end = nullptr;
		// The field name with its comma, quotes and colon is 11 characters long, so parsing starts
		// right at the number. What strtod leaves over must be the closing brace alone, which
		// shows that the time is the last field and has no unit.
		double seconds = strtod(line.c_str() + at + 11, &end);
		EXPECT_GE(seconds, 0.0) << line;
		EXPECT_EQ(std::string(end), "}") << line;
	}
}

TEST(CliBatch, SkipExistingPassesOverOutputsNewerThanTheirInput)
{
	scratch_folder dir;
	for (const char *name : {"fresh.obj", "stale.obj", "new.obj"}) write_file(dir.file(name), k_cube_obj);
	const std::string earlier = "an STL from an earlier run";
	// The earlier outputs are plain text, so a skipped file can be told from a converted one by
	// its content.
	write_file(dir.file("fresh.stl"), earlier);
	write_file(dir.file("stale.stl"), earlier);
	// Set apart by a whole minute, so that no file system's coarse times
	// make them equal.
	auto now = std::filesystem::file_time_type::clock::now();
	// Two minutes back for the model and one for its output makes "fresh" up to date; "stale" has
	// the two times the other way round. "new" has no output at all and must be converted.
	std::filesystem::last_write_time(dir.path / "fresh.obj", now - std::chrono::minutes(2));
	std::filesystem::last_write_time(dir.path / "fresh.stl", now - std::chrono::minutes(1));
	std::filesystem::last_write_time(dir.path / "stale.stl", now - std::chrono::minutes(2));
	std::filesystem::last_write_time(dir.path / "stale.obj", now - std::chrono::minutes(1));

	for (const char *jobs : {"1", "3"}) {
		SCOPED_TRACE(jobs);
		// Puts the folder back to its first state, because the round before has converted new.obj
		// and stale.obj. On the first pass there is no new.stl, and removing a missing file is not
		// an error.
		std::filesystem::remove(dir.path / "new.stl");
		write_file(dir.file("stale.stl"), earlier);
		// Writing the file has just given it the current time, which would make it newer than its
		// model, so its time has to be set back again.
		std::filesystem::last_write_time(dir.path / "stale.stl", now - std::chrono::minutes(2));
		run_result r = run_tessaro(dir.path.string(), {"--skip-existing", "--jobs", jobs, "--report", "r.jsonl",
		                                               "fresh.obj", "stale.obj", "new.obj"});
		// A skipped file is not a failure: the exit code stays 0, and the summary counts the two
		// converted files and leaves the skipped one to its own line.
		EXPECT_EQ(r.exit_code, 0);
		EXPECT_EQ(r.err, "");
		EXPECT_EQ(split_lines(r.out),
		          concat({k_banner, file_header("fresh.obj"), {"  skipped: fresh.stl is newer than the input"},
		                  file_header("stale.obj"), converted("stale.stl"), file_header("new.obj"),
		                  converted("new.stl"), {"", "1 file skipped: its .stl is newer than the model."},
		                  summary(2, 0), {k_hint}, k_pause}));
		EXPECT_EQ(read_file(dir.file("fresh.stl")), std::vector<uint8_t>(earlier.begin(), earlier.end()));
		expect_cube_stl(dir.file("stale.stl"), 1.0);
		expect_cube_stl(dir.file("new.stl"), 1.0);
		lines report = report_without_seconds(dir.file("r.jsonl"));
		ASSERT_EQ(report.size(), 3u);
		EXPECT_EQ(report[0], "{\"input\":\"fresh.obj\",\"output\":\"fresh.stl\",\"status\":\"skipped\",\"triangles\":0,"
		                     "\"meshes\":0,\"warnings\":[],\"failure\":null,\"bytes_read\":0,\"bytes_written\":0}");
		// The time stamps alone made the difference, so the stale file must be reported as
		// converted and not as skipped.
		EXPECT_NE(report[1].find("\"status\":\"ok\""), std::string::npos) << report[1];
	}

	// Without the option every file is converted again.
	run_result again = run_tessaro(dir.path.string(), {"fresh.obj"});
	EXPECT_EQ(again.exit_code, 0);
	expect_cube_stl(dir.file("fresh.stl"), 1.0);
}

// A batch whose results could not be recorded must not begin: the output has no header for
// cube.obj, and no .stl file appears.
TEST(CliBatch, AReportThatCannotBeWrittenStopsTheBatchBeforeItStarts)
{
	scratch_folder dir;
	write_file(dir.file("cube.obj"), k_cube_obj);
	std::filesystem::create_directory(dir.path / "folder");
	struct report_case {
		std::string report;
		std::string err;
	};
	// The two causes are a folder that does not exist and a name that is taken by a folder. The
	// reasons have the same wording as for a model output, under a first line that speaks of the
	// report.
	const std::vector<report_case> cases = {
		{"missing/r.jsonl", "  ! cannot write the report missing/r.jsonl\n      (its folder does not exist)\n"},
		{"folder", "  ! cannot write the report folder\n      (that name is a folder)\n"},
	};
	for (const report_case &tc : cases) {
		SCOPED_TRACE(tc.report);
		run_result r = run_tessaro(dir.path.string(), {"--report", tc.report, "cube.obj"});
		EXPECT_EQ(r.exit_code, 1);
		EXPECT_EQ(split_lines(r.out), concat({k_banner, k_pause}));
		EXPECT_EQ(r.err, tc.err);
		EXPECT_EQ(stl_files_in(dir), std::vector<std::string>{});
	}
}
