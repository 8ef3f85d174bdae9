// Reading the shared corpus's tables (MANIFEST.tsv, EXPECTED.tsv): rows as
// maps from the header's column names, so a test names the columns it
// needs and a reordered table still reads the same.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace corpus {

// The corpus folder, the one place every sweep asks: ORVO_TEST_CORPUS_DIR
// from the environment (worktrees and other checkouts), else the build's
// `../shared/corpus` beside the project.
inline std::string dir()
{
	const char *env = getenv("ORVO_TEST_CORPUS_DIR");
	if (env && env[0]) return env;
#ifdef ORVO_TEST_CORPUS_DIR
	return ORVO_TEST_CORPUS_DIR;
#else
	return "";
#endif
}

inline bool present(const std::string &folder)
{
	struct stat st;
	return stat((folder + "/MANIFEST.tsv").c_str(), &st) == 0;
}

// True where a missing corpus is a failure: CI sets ORVO_TEST_REQUIRE_CORPUS,
// since a run that skipped every sweep proves nothing. A plain clone
// without the corpus still passes, with each sweep skipped and saying why.
inline bool required()
{
	const char *env = getenv("ORVO_TEST_REQUIRE_CORPUS");
	return env && env[0] && !(env[0] == '0' && env[1] == '\0');
}

// What a test without the corpus says: where it looked and how to point it
// elsewhere.
inline std::string missing_message(const std::string &folder)
{
	return "corpus not found at " + folder + " (set ORVO_TEST_CORPUS_DIR)";
}

} // namespace corpus

// Ends a test over the corpus at `folder` when the corpus is missing: as a
// failure where it is required, as a skip otherwise.
#define ORVO_SKIP_WITHOUT_CORPUS(folder)                                                                               \
	if (!corpus::present(folder)) {                                                                                    \
		if (corpus::required()) FAIL() << corpus::missing_message(folder) << " and ORVO_TEST_REQUIRE_CORPUS is set";   \
		GTEST_SKIP() << corpus::missing_message(folder);                                                               \
	}
// Starts a sweep over the corpus: declares `var` as the corpus folder, or
// ends the test as `ORVO_SKIP_WITHOUT_CORPUS` does.
#define ORVO_CORPUS_DIR_OR_SKIP(var)                                                                                   \
	const std::string var = corpus::dir();                                                                             \
	ORVO_SKIP_WITHOUT_CORPUS(var)

namespace corpus {

using Row = std::map<std::string, std::string>;

// Every data row of a tab-separated table; a missing file gives no rows.
inline std::vector<Row> read_table(const std::string &path)
{
	std::vector<Row> rows;
	std::ifstream in(path, std::ios::binary);
	std::string line;
	std::vector<std::string> names;
	while (std::getline(in, line)) {
		if (!line.empty() && line.back() == '\r') line.pop_back();
		std::vector<std::string> cols;
		size_t start = 0;
		for (;;) {
			size_t tab = line.find('\t', start);
			cols.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
			if (tab == std::string::npos) break;
			start = tab + 1;
		}
		if (names.empty()) {
			names = cols;
			continue;
		}
		Row row;
		for (size_t i = 0; i < cols.size() && i < names.size(); i++) row[names[i]] = cols[i];
		rows.push_back(row);
	}
	return rows;
}

// The value of a column, empty when the row has none.
inline std::string column(const Row &row, const char *name)
{
	auto it = row.find(name);
	return it == row.end() ? std::string() : it->second;
}

// The fields of one table line; a trailing separator gives a last empty
// field.
inline std::vector<std::string> split(const std::string &line, char sep)
{
	std::vector<std::string> fields;
	std::string field;
	std::istringstream in(line);
	while (std::getline(in, field, sep)) fields.push_back(field);
	if (!line.empty() && line.back() == sep) fields.push_back("");
	return fields;
}

// "x,y,z" as three numbers; false when the text has another count.
inline bool parse_vec3(const std::string &text, double out[3])
{
	std::vector<std::string> parts = split(text, ',');
	if (parts.size() != 3) return false;
	for (int i = 0; i < 3; i++) out[i] = strtod(parts[i].c_str(), nullptr);
	return true;
}

} // namespace corpus
