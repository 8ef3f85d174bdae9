// Reading the stored fuzz inputs: a file's bytes and a folder's names in
// sorted order, for the tests that load every stored input.
#pragma once

#include <dirent.h>
#include <stdio.h>
#include <algorithm>
#include <string>
#include <vector>

inline std::vector<unsigned char> read_file(const std::string &path)
{
	std::vector<unsigned char> bytes;
	FILE *f = fopen(path.c_str(), "rb");
	if (!f) return bytes;
	unsigned char chunk[65536];
	size_t n;
	while ((n = fread(chunk, 1, sizeof(chunk), f)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
	fclose(f);
	return bytes;
}

inline std::vector<std::string> list_dir(const std::string &dir)
{
	std::vector<std::string> names;
	DIR *d = opendir(dir.c_str());
	if (!d) return names;
	while (dirent *e = readdir(d)) {
		if (e->d_name[0] != '.') names.push_back(e->d_name);
	}
	closedir(d);
	std::sort(names.begin(), names.end());
	return names;
}
