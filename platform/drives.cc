// Placeholder until the drive table lands.
