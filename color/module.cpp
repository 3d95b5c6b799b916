// The library's module. It has no resources, classes or state of its own,
// so there is nothing to set up at load or tear down at unload; the exports
// are plain functions in the other files of this folder.
