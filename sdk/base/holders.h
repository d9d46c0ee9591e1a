/* The holders every layer uses for its undo on an early return: a FILE*, a descriptor,
 * a malloc'd block and whatever goes back through its own free or close call. Where a close must be checked (after a write), close explicitly
 * and test the result; the holder only covers the ways out that already failed. */
#ifndef MOLB_HOLDERS_H
#define MOLB_HOLDERS_H

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <memory>

namespace molb {

/* The deleter of a pointer that goes back through its own free or close call. */
template <auto Fn> struct FreeWith {
	template <typename T> void operator()(T *p) const { Fn(p); }
};
template <typename T, auto Fn> using HeldPtr = std::unique_ptr<T, FreeWith<Fn>>;

using FileCloser = FreeWith<fclose>;
using FilePtr = std::unique_ptr<FILE, FileCloser>;

using MallocFree = FreeWith<free>;
template <typename T> using MallocPtr = std::unique_ptr<T, MallocFree>;

/* A block that calls may move (they take the pointer's address): p stays a plain
 * member, given back through Fn when the holder dies. */
template <typename T, auto Fn> struct Held {
	T *p = nullptr;
	Held() = default;
	explicit Held(T *q) : p(q) {}
	~Held() { Fn(p); }
	Held(const Held &) = delete;
	Held &operator=(const Held &) = delete;
};

/* A descriptor closed when the holder dies; -1 holds nothing. */
class Fd {
public:
	Fd() = default;
	explicit Fd(int fd) : fd_(fd) {}
	~Fd() { reset(); }
	Fd(Fd &&other) noexcept : fd_(other.release()) {}
	Fd &operator=(Fd &&other) noexcept
	{
		reset(other.release());
		return *this;
	}
	Fd(const Fd &) = delete;
	Fd &operator=(const Fd &) = delete;

	int get() const { return fd_; }
	explicit operator bool() const { return fd_ >= 0; }
	/* Hands the descriptor over (to fdopen, or to a checked close). */
	int release()
	{
		int fd = fd_;
		fd_ = -1;
		return fd;
	}
	void reset(int fd = -1)
	{
		if (fd_ >= 0)
			close(fd_);
		fd_ = fd;
	}

private:
	int fd_ = -1;
};

} // namespace molb

#endif
