import { Card, CardDescription, CardHeader, CardTitle } from "../components/ui/card";

// The About page's slot; the updater's page takes it over.
export default function AboutPage({ version }: { version: string | undefined }) {
  return (
    <Card data-testid="about-page">
      <CardHeader>
        <CardTitle>Quorvane</CardTitle>
      </CardHeader>
      <CardDescription>{version ? `v${version}` : ""}</CardDescription>
    </Card>
  );
}
