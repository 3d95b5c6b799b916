// Vemomona.dll: the print monitor as the spooler loads it. Everything is in
// vemomon_core (the port functions, the job engine and the export).
