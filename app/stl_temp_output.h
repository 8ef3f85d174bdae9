// The STL file under construction: a new file beside the output, created
// exclusively under a fresh name, moved over the output only once it is
// complete and removed on every other way out.
#pragma once

#include <stdio.h>
#include <stdlib.h>

#include "app/console_block.h"
#include "app/interrupt_cleanup.h"
#include "app/platform.h"

// The STL under construction: a new file beside the output. Whatever
// happens, it is closed and removed again unless it was moved over the
// output, so every failure path has nothing to clean up by hand.
class temp_output {
public:
	temp_output() = default;
	~temp_output()
	{
		if (file_) fclose(file_);
		interrupt_cleanup_forget(cleanup_slot_);
		if (name_) platform_remove_file(name_);
		free(name_);
	}
	temp_output(const temp_output &) = delete;
	temp_output &operator=(const temp_output &) = delete;

	// Creates "<output>.<8 hex digits>.tmp", trying other digits while
	// the name is taken.
	bool create(const char *output_name);

	FILE *file() const { return file_; }

	// The file is buffered: a full disk may only show when the last bytes
	// are flushed by the close.
	bool close()
	{
		FILE *file = file_;
		file_ = nullptr;
		return fclose(file) == 0;
	}

	// Moves the closed file over the output; from then on it is the
	// output's and no longer removed.
	bool replace(const char *output_name)
	{
		if (!platform_replace_file(name_, output_name)) return false;
		interrupt_cleanup_forget(cleanup_slot_);
		cleanup_slot_ = -1;
		free(name_);
		name_ = nullptr;
		return true;
	}

private:
	FILE *file_ = nullptr;
	char *name_ = nullptr;
	int cleanup_slot_ = -1; // removed by the interrupt handler while it lives
};


// "  ! cannot write NAME" and, where the program can tell, why.
void report_cannot_write(console_block *console, const char *output_name);

// Ends a written file: closes it and moves it over `output_name` when
// everything before went well (`ok`); otherwise, or when the close fails
// (a full disk shows there), says "write failed" and leaves the earlier
// output alone. True when the output is the new file.
bool finish_temp_output(console_block *console, temp_output *temp, bool ok, const char *output_name);
