// The program's allocation functions. The tool is built without
// exceptions, so the standard library's "throw bad_alloc" would abort; here
// a refused request ends the run with the tool's own out-of-memory message,
// as the allocation helpers do, and std::string and std::vector can be used
// anywhere. Not part of the core library: the fuzzers and the tests keep
// the standard library's or their sanitizer's own, unless they link this.
//
// A container asked for more than its max_size() never gets here: the
// library refuses that itself and, without exceptions, aborts. So sizes
// read from a file are checked against max_size() before a container sees
// them.
//
// The nothrow forms keep their promise of a null result: who asks for them
// handles the failure. Everything is freed with free, whatever the form.
#include <cstdlib>
#include <new>

#include "support/alloc.h"

namespace {

void *allocate(std::size_t size)
{
  if (size == 0)
    size = 1;
  return std::malloc(size);
}

void *allocate_aligned(std::size_t size, std::align_val_t alignment)
{
  std::size_t align = static_cast<std::size_t>(alignment);
  if (align < sizeof(void *))
    align = sizeof(void *);
  if (size == 0)
    size = 1;
  void *p = nullptr;
  if (posix_memalign(&p, align, size) != 0)
    return nullptr;
  return p;
}

// p, the memory given for a request of size bytes, or the end of the run.
void *or_die(void *p, std::size_t size)
{
  if (p == nullptr)
    hexquill::report_alloc_failure(size == 0 ? 1 : size);
  return p;
}

}  // namespace

void *operator new(std::size_t size)
{
  return or_die(allocate(size), size);
}

void *operator new[](std::size_t size)
{
  return or_die(allocate(size), size);
}

void *operator new(std::size_t size, std::align_val_t alignment)
{
  return or_die(allocate_aligned(size, alignment), size);
}

void *operator new[](std::size_t size, std::align_val_t alignment)
{
  return or_die(allocate_aligned(size, alignment), size);
}

void *operator new(std::size_t size, const std::nothrow_t &) noexcept
{
  return allocate(size);
}

void *operator new[](std::size_t size, const std::nothrow_t &) noexcept
{
  return allocate(size);
}

void *operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t &) noexcept
{
  return allocate_aligned(size, alignment);
}

void *operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t &) noexcept
{
  return allocate_aligned(size, alignment);
}

void operator delete(void *p) noexcept
{
  std::free(p);
}

void operator delete[](void *p) noexcept
{
  std::free(p);
}

void operator delete(void *p, std::size_t) noexcept
{
  std::free(p);
}

void operator delete[](void *p, std::size_t) noexcept
{
  std::free(p);
}

void operator delete(void *p, std::align_val_t) noexcept
{
  std::free(p);
}

void operator delete[](void *p, std::align_val_t) noexcept
{
  std::free(p);
}

void operator delete(void *p, std::size_t, std::align_val_t) noexcept
{
  std::free(p);
}

void operator delete[](void *p, std::size_t, std::align_val_t) noexcept
{
  std::free(p);
}

void operator delete(void *p, const std::nothrow_t &) noexcept
{
  std::free(p);
}

void operator delete[](void *p, const std::nothrow_t &) noexcept
{
  std::free(p);
}

void operator delete(void *p, std::align_val_t, const std::nothrow_t &) noexcept
{
  std::free(p);
}

void operator delete[](void *p, std::align_val_t, const std::nothrow_t &) noexcept
{
  std::free(p);
}
