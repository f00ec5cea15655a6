// An empty translation unit for subsystem libraries that have no sources yet.
